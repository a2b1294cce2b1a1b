// The colours the program draws in: numbers of the 16-colour text palette
// (blue-green-red in bits 0-2, bit 3 the bright half), always on a black
// background that never changes.
#pragma once

#include <cstdint>

namespace Colour {
constexpr std::uint8_t Cyan = 3;
constexpr std::uint8_t Red = 4;
constexpr std::uint8_t LightGrey = 7;
constexpr std::uint8_t DarkGrey = 8;
constexpr std::uint8_t Yellow = 14;
}   // namespace Colour
