// The yardstick for key-to-screen latency: a program that puts its terminal
// in raw mode, says so with one byte, and then echoes every byte it reads
// until 'q'. What a key costs it is the pseudo-terminal's own round trip.
#include <termios.h>
#include <unistd.h>

int main()
{
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return 1;
    termios raw = saved;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0 || write(STDOUT_FILENO, ".", 1) != 1)
        return 1;
    char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) == 1 && byte != 'q')
        if (write(STDOUT_FILENO, &byte, 1) != 1)
            break;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return 0;
}
