// The terminal on Windows: the classic console API, which every Windows
// console carries out the same (old conhost, Windows Terminal, wine's).
// This file opens the console and gives it back; the output is in
// ConsoleOutput.cpp, the input in ConsoleInput.cpp, the sudden ways out in
// ConsoleHandlers.cpp.
//
// The keyboard runs with QuickEdit off, so a click starts no selection
// that would hold the output and take the keys, and with processed input
// off, so Ctrl-C is a key. Every way out puts the console's input and
// output modes, its colours and its cursor back: the normal end and the
// stops through restoreModes(), the sudden ones in their handlers.
#include "terminal/Device.h"

#include <cstdlib>

#include "terminal/windows/ConsoleDevice.h"

namespace Console {

namespace {

// A console with no process but this one was made for it: started by a
// double-click (or from a program without a console), its window closes
// when the run ends.
bool consoleIsOwn()
{
    DWORD attached[2] = {};
    return GetConsoleProcessList(attached, 2) == 1;
}

// The console's own line ends, wrapping and scrolling for straight text;
// no VT processing, since the program sends no sequence to the console.
DWORD plainOutputMode(DWORD saved)
{
    DWORD mode = saved | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    mode &= ~DWORD{0x0004};   // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    return mode;
}

// The standard handles, and where the screens go: with keys from the
// console and the output redirected, to the console window, where the
// person typing sees them, while standard output gets their plain text.
void takeHandles(Device& device)
{
    device.keyboard = GetStdHandle(STD_INPUT_HANDLE);
    device.screen = GetStdHandle(STD_OUTPUT_HANDLE);
    device.errors = GetStdHandle(STD_ERROR_HANDLE);
    device.keyboardIsConsole = isConsole(device.keyboard);
    device.screenIsConsole = isConsole(device.screen);
    if (device.keyboardIsConsole && !device.screenIsConsole) {
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE && isConsole(console)) {
            device.transcript = device.screen;
            device.screen = console;
            device.ownScreen = true;
            device.screenIsConsole = true;
        } else if (console != INVALID_HANDLE_VALUE) {
            CloseHandle(console);
        }
    }
    device.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

DeviceFacts factsOf(Device& device)
{
    DeviceFacts facts;
    facts.inputIsTerminal = device.keyboardIsConsole;
    facts.outputIsTerminal = device.screenIsConsole;
    facts.hasTranscript = device.transcript != INVALID_HANDLE_VALUE;
    if (device.screenIsConsole)
        device.glyphs = Console::consoleGlyphSet(GetConsoleOutputCP());
    facts.utf8 = device.glyphs == Console::GlyphSet::Glyphs;
    // NO_COLOR set and not empty asks for no colour, as on every terminal.
    const char* noColour = std::getenv("NO_COLOR");
    device.monochrome = noColour != nullptr && noColour[0] != '\0';
    facts.monochrome = device.monochrome;
    facts.suspendKeyStops = false;
    facts.windowClosesAtEnd = device.keyboardIsConsole && device.screenIsConsole && consoleIsOwn();
    return facts;
}

// What the console shows before the program touches it: its colours, its
// cursor and its window, to be given back.
void saveScreenState(Device& device)
{
    if (!device.screenIsConsole)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(device.screen, &info)) {
        device.savedAttributes = info.wAttributes;
        device.pen = info.wAttributes;
        device.lastWindow = {info.srWindow.Left, info.srWindow.Top, info.srWindow.Right,
                             info.srWindow.Bottom};
    }
    device.cursorSaved = GetConsoleCursorInfo(device.screen, &device.savedCursor) != FALSE;
}

void setRunModes(Device& device)
{
    if (device.keyboardIsConsole && GetConsoleMode(device.keyboard, &device.savedInputMode)) {
        device.inputModeSaved = true;
        SetConsoleMode(device.keyboard, Console::runInputMode(device.savedInputMode));
    }
    if (device.screenIsConsole && GetConsoleMode(device.screen, &device.savedOutputMode)) {
        device.outputModeSaved = true;
        SetConsoleMode(device.screen, plainOutputMode(device.savedOutputMode));
    }
}

}   // namespace

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode);
}

void restoreConsole(Device& device)
{
    if (device.inputModeSaved)
        SetConsoleMode(device.keyboard, Console::restoredInputMode(device.savedInputMode));
    if (device.outputModeSaved)
        SetConsoleMode(device.screen, device.savedOutputMode);
    if (device.screenIsConsole) {
        SetConsoleTextAttribute(device.screen, device.savedAttributes);
        device.pen = device.savedAttributes;
        if (device.cursorSaved)
            SetConsoleCursorInfo(device.screen, &device.savedCursor);
    }
    device.restored = true;
}

void DeviceDeleter::operator()(Device* device) const
{
    {
        Emergency& shared = emergency();
        std::lock_guard<std::mutex> guard(shared.lock);
        if (shared.device == device)
            shared.device = nullptr;
    }
    if (!device->restored)
        restoreConsole(*device);
    if (device->ownScreen)
        CloseHandle(device->screen);
    if (device->wake)
        CloseHandle(device->wake);
    delete device;
}

void guardStandardStreams()
{
    // A Windows handle never takes the place of a closed standard one:
    // nothing to guard.
}

OpenedDevice openStandardTerminal()
{
    auto device = std::make_unique<Device>();
    takeHandles(*device);
    OpenedDevice opened;
    opened.facts = factsOf(*device);
    saveScreenState(*device);
    // Everything the handlers reach is in place before they are installed.
    installEmergencyHandlers(*device);
    setRunModes(*device);
    if (!device->keyboardIsConsole)
        startPipeReader(*device);
    opened.device.reset(device.release());
    return opened;
}

void suspendProcess(Device&)
{
    // Windows has no job control: DeviceFacts::suspendKeyStops is false.
}

void boundOutputWaits(Device&, std::chrono::milliseconds)
{
    // Every console call is carried out by the console before it returns:
    // there is no output queue left for a reader to drain.
}

bool restoreModes(Device& device, bool, std::string& error)
{
    // The console carries out every call before it returns: nothing to drain.
    std::lock_guard<std::mutex> guard(emergency().lock);
    restoreConsole(device);
    // The keyboard's mode is what the user would be left without.
    DWORD mode = 0;
    if (device.inputModeSaved && (!GetConsoleMode(device.keyboard, &mode) || mode != device.savedInputMode)) {
        error = "the console's input mode could not be set";
        return false;
    }
    return true;
}

bool standardWindowClosesAtEnd()
{
    // The standard output too, unlike the menu's screens, which go to the
    // window whatever it is: an answer written to a file or a pipe leaves
    // nothing in the window to be read, and a script gets no question.
    return isConsole(GetStdHandle(STD_INPUT_HANDLE)) && isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) &&
           consoleIsOwn();
}

bool localeShowsUtf8()
{
    // Consoles get UTF-16, which shows every glyph whatever the code page;
    // files and pipes get UTF-8.
    return true;
}

}   // namespace Console
