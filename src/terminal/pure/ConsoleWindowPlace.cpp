#include "terminal/pure/ConsoleWindowPlace.h"

namespace Console {

WindowDecision decideWindowMove(const ConsoleWindowRect& before, const ConsoleWindowRect& now,
                                ConsoleWindowSize buffer, const std::optional<ConsoleCellPlace>& drawnAt)
{
    const ConsoleWindowSize was = consoleWindowSize(before);
    const ConsoleWindowSize size = consoleWindowSize(now);
    if (size.rows != was.rows || size.cols != was.cols)
        return {WindowMove::Resized, {}};
    // A window with no area (minimised) shows nothing to mend; its new size
    // comes as a resize when it shows again.
    if (!drawnAt || size.rows == 0 || size.cols == 0 || (now.left == drawnAt->col && now.top == drawnAt->row))
        return {WindowMove::Stays, {}};
    const ConsoleWindowRect back{drawnAt->col, drawnAt->row, drawnAt->col + size.cols - 1,
                                 drawnAt->row + size.rows - 1};
    if (back.left < 0 || back.top < 0 || back.right >= buffer.cols || back.bottom >= buffer.rows)
        return {WindowMove::Redraw, {}};
    return {WindowMove::BringBack, back};
}

namespace {

// The mode as found, with the bits a console reports only beside
// ExtendedFlags filled in as a new console window has them.
std::uint32_t reported(std::uint32_t saved)
{
    if (saved & InputMode::ExtendedFlags)
        return saved;
    return saved | InputMode::ExtendedFlags | InputMode::Insert | InputMode::QuickEdit |
           InputMode::AutoPosition;
}

}   // namespace

std::uint32_t runInputMode(std::uint32_t saved)
{
    std::uint32_t mode = reported(saved);
    mode &= ~(InputMode::Processed | InputMode::Line | InputMode::Echo | InputMode::Mouse |
              InputMode::VirtualTerminal | InputMode::QuickEdit);
    mode |= InputMode::Window;
    return mode;
}

std::uint32_t restoredInputMode(std::uint32_t saved)
{
    return reported(saved);
}

}   // namespace Console
