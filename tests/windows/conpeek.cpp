// conpeek NAME [rows|attrs|all]: what the console of the running process
// NAME shows, for the scripts that drive KORVID.EXE in a console window.
// Prints "buffer WxH window L,T-R,B cursor X,Y in 0xMODE out 0xMODE", then
// each row of the visible window: its text in UTF-8 with trailing blanks cut
// (rows, the default), its attributes as two hex digits a cell (attrs), or
// both (all). Exit status 1: no such process, or no console to read.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

DWORD processNamed(const wchar_t* name)
{
    DWORD pid = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
        if (lstrcmpiW(entry.szExeFile, name) == 0)
            pid = entry.th32ProcessID;
    CloseHandle(snap);
    return pid;
}

HANDLE openConsole(const wchar_t* name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}   // namespace

int wmain(int argc, wchar_t** argv)
{
    // A pipe or a file, which outlives FreeConsole.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::wstring what = argc > 2 ? argv[2] : L"rows";
    const DWORD pid = argc > 1 ? processNamed(argv[1]) : 0;
    FreeConsole();
    if (pid == 0 || !AttachConsole(pid))
        return 1;
    HANDLE screen = openConsole(L"CONOUT$");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    DWORD inMode = 0, outMode = 0;
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return 1;
    GetConsoleMode(openConsole(L"CONIN$"), &inMode);
    GetConsoleMode(screen, &outMode);
    const SMALL_RECT w = info.srWindow;
    char line[2048];
    std::string text(line, static_cast<std::size_t>(
                               snprintf(line, sizeof line,
                                        "buffer %dx%d window %d,%d-%d,%d cursor %d,%d in 0x%lx out 0x%lx\n",
                                        info.dwSize.X, info.dwSize.Y, w.Left, w.Top, w.Right, w.Bottom,
                                        info.dwCursorPosition.X, info.dwCursorPosition.Y, inMode, outMode)));
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(w.Right - w.Left + 1));
    for (SHORT y = w.Top; y <= w.Bottom; ++y) {
        SMALL_RECT row{w.Left, y, w.Right, y};
        if (!ReadConsoleOutputW(screen, cells.data(), COORD{static_cast<SHORT>(cells.size()), 1}, COORD{0, 0},
                                &row))
            return 1;
        std::wstring wide;
        std::string attrs;
        for (const CHAR_INFO& cell : cells) {
            wide += cell.Char.UnicodeChar ? cell.Char.UnicodeChar : L' ';
            attrs.append(
                line, static_cast<std::size_t>(snprintf(line, sizeof line, "%02x", cell.Attributes & 0xff)));
        }
        wide.erase(wide.find_last_not_of(L' ') + 1);
        if (what != L"attrs") {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                  line, sizeof line, nullptr, nullptr);
            text.append(line, static_cast<std::size_t>(bytes)) += '\n';
        }
        if (what != L"rows")
            text += attrs + '\n';
    }
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}
