// A failure the program does not handle itself: it ends the run with the
// numbered fatal report. Each failure site has its own place value, so the
// report's address tells a maintainer where the run stopped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Error numbers of the fatal report.
namespace ErrorNumber {
constexpr int InvalidPosition = 5;     // a screen position outside the screen
constexpr int FileNotFound = 53;       // the archive vanished since it was checked
constexpr int DeviceError = 57;        // any other I/O failure
constexpr int DiskFull = 61;           // a write stopped short
constexpr int PastEndOfFile = 62;      // the archive shrank since it was checked
constexpr int PermissionDenied = 70;   // locked by another program, or write-protected
constexpr int DriveNotReady = 71;
constexpr int MediaError = 72;
constexpr int AccessError = 75;   // writing to an archive opened for reading only
}   // namespace ErrorNumber

// Where a fault arose, shown as "SSSS:OOOO" after " at address ".
// The segment names the subsystem, the offset the site within it.
struct FaultSite {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};

// The segment of each subsystem's failure sites.
namespace FaultSegment {
constexpr std::uint16_t console = 0x0001;
constexpr std::uint16_t archive = 0x0002;
constexpr std::uint16_t menu = 0x0003;
}   // namespace FaultSegment

struct Fault {
    int errorNumber = 0;
    FaultSite site;
    // What went wrong and where, in words, for the one plain line on
    // standard error after the terminal is given back; empty for none.
    std::string reason;
};

// The line the fatal stop prints, e.g.
// "Error 00070 occurred in module KORVID   at address 0002:0120".
std::string fatalReport(const Fault& fault);
