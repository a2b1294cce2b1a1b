// korvid-make-icon MAP OUT.ico: KORVID.EXE's icon, drawn from a text pixel
// map (src/platform/windows/KorvidIcon.txt) in the sizes Explorer shows, 16,
// 24, 32, 48 and 256 pixels, each 32 bits a pixel with its alpha. Built for
// the machine that builds (cmake/Windows.cmake compiles it with the host's
// compiler in the Windows tree), run there, and never installed.
//
// The map: lines starting with # are comments; a line "L rrggbb" gives the
// letter L a colour; the other lines are the picture, one letter a pixel, a
// dot for a transparent one, a square of mapSize lines. Each size is the
// picture scaled by area: whole multiples of the map's size stay crisp, and
// 24 pixels, one and a half, blends the pixels it cuts. The bytes depend on
// the map alone.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int mapSize = 16;
constexpr std::array<int, 5> iconSizes = {16, 24, 32, 48, 256};

struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// One picture, rows from the top.
struct Picture {
    int size = 0;
    std::vector<Pixel> pixels;
};

// Reads the map, or returns nothing and says why in whyNot.
std::optional<Picture> readPixelMap(std::istream& in, std::string& whyNot)
{
    std::map<char, Pixel> colours = {{'.', Pixel{}}};
    Picture picture{mapSize, {}};
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() == 8 && line[1] == ' ') {
            if (line.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
                whyNot = where + "a colour is six hex digits";
                return std::nullopt;
            }
            const unsigned long rgb = std::stoul(line.substr(2), nullptr, 16);
            colours[line[0]] =
                Pixel{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                      static_cast<std::uint8_t>(rgb), 255};
            continue;
        }
        if (line.size() != mapSize) {
            whyNot = where + "a row of the picture must be " + std::to_string(mapSize) + " pixels";
            return std::nullopt;
        }
        for (const char letter : line) {
            const auto colour = colours.find(letter);
            if (colour == colours.end()) {
                whyNot = where + "no colour for '" + std::string(1, letter) + "'";
                return std::nullopt;
            }
            picture.pixels.push_back(colour->second);
        }
    }
    if (picture.pixels.size() != static_cast<std::size_t>(mapSize * mapSize)) {
        whyNot = "the picture must be " + std::to_string(mapSize) + " rows";
        return std::nullopt;
    }
    return picture;
}

// The picture at size x size: each pixel the mean of the map's area it
// covers, weighted by alpha, so that a transparent neighbour dims the edge
// rather than darkening its colour.
Picture scaled(const Picture& map, int size)
{
    Picture out{size, std::vector<Pixel>(static_cast<std::size_t>(size * size))};
    const double step = static_cast<double>(map.size) / size;
    // How much of map pixel i the span [from, to) covers.
    const auto overlap = [](int i, double from, double to) {
        const double low = std::max(from, static_cast<double>(i));
        const double high = std::min(to, static_cast<double>(i + 1));
        return high > low ? high - low : 0.0;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double red = 0, green = 0, blue = 0, alpha = 0;
            for (int my = static_cast<int>(y * step); my < map.size && my < (y + 1) * step; ++my) {
                for (int mx = static_cast<int>(x * step); mx < map.size && mx < (x + 1) * step; ++mx) {
                    const double weight = overlap(mx, x * step, (x + 1) * step) *
                                          overlap(my, y * step, (y + 1) * step) / (step * step);
                    const Pixel& p = map.pixels[static_cast<std::size_t>(my * map.size + mx)];
                    const double a = weight * p.alpha;
                    red += a * p.red;
                    green += a * p.green;
                    blue += a * p.blue;
                    alpha += a;
                }
            }
            Pixel& pixel = out.pixels[static_cast<std::size_t>(y * size + x)];
            const auto channel = [](double value) { return static_cast<std::uint8_t>(std::lround(value)); };
            if (alpha > 0)
                pixel = Pixel{channel(red / alpha), channel(green / alpha), channel(blue / alpha),
                              channel(alpha)};
        }
    }
    return out;
}

void putLittle(std::string& bytes, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One image of the icon file as Windows reads it: a BITMAPINFOHEADER of
// twice the height, the colour rows from the bottom in blue, green, red,
// alpha, then the mask rows (1 bit a pixel, set where transparent, each row
// padded to 32 bits), which the alpha makes moot but the format wants.
std::string iconImage(const Picture& picture)
{
    const int size = picture.size;
    const int maskRow = (size + 31) / 32 * 4;
    std::string bytes;
    putLittle(bytes, 40, 4);
    putLittle(bytes, static_cast<std::uint32_t>(size), 4);
    putLittle(bytes, static_cast<std::uint32_t>(2 * size), 4);
    putLittle(bytes, 1, 2);    // planes
    putLittle(bytes, 32, 2);   // bits a pixel
    putLittle(bytes, 0, 4);    // BI_RGB
    putLittle(bytes, static_cast<std::uint32_t>(size * size * 4 + size * maskRow), 4);
    putLittle(bytes, 0, 16);   // resolution and palette: none
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const Pixel& p = picture.pixels[static_cast<std::size_t>(y * size + x)];
            bytes += {static_cast<char>(p.blue), static_cast<char>(p.green), static_cast<char>(p.red),
                      static_cast<char>(p.alpha)};
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskRow), 0);
        for (int x = 0; x < size; ++x) {
            if (picture.pixels[static_cast<std::size_t>(y * size + x)].alpha == 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
        }
        bytes.append(row.begin(), row.end());
    }
    return bytes;
}

// The .ico file: its header, one directory entry per image (a size of 256
// is written as 0), then the images.
std::string iconFile(const Picture& map)
{
    std::vector<std::string> images;
    images.reserve(iconSizes.size());
    for (const int size : iconSizes)
        images.push_back(iconImage(scaled(map, size)));
    std::string bytes;
    putLittle(bytes, 0, 2);
    putLittle(bytes, 1, 2);   // an icon, not a cursor
    putLittle(bytes, static_cast<std::uint32_t>(images.size()), 2);
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = iconSizes[i];
        putLittle(bytes, static_cast<std::uint32_t>(size % 256), 1);
        putLittle(bytes, static_cast<std::uint32_t>(size % 256), 1);
        putLittle(bytes, 0, 2);   // no palette
        putLittle(bytes, 1, 2);
        putLittle(bytes, 32, 2);
        putLittle(bytes, static_cast<std::uint32_t>(images[i].size()), 4);
        putLittle(bytes, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const std::string& image : images)
        bytes += image;
    return bytes;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: korvid-make-icon MAP OUT.ico\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "korvid-make-icon: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string whyNot;
    const std::optional<Picture> map = readPixelMap(in, whyNot);
    if (!map) {
        std::cerr << "korvid-make-icon: " << argv[1] << ": " << whyNot << "\n";
        return 1;
    }
    const std::string bytes = iconFile(*map);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "korvid-make-icon: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
