// The second yardstick for start-up: one byte written through the C++
// standard library, so the dynamic C++ runtime is loaded and set up as it
// is for any C++ program.
#include <iostream>

int main()
{
    std::cout << 'x' << std::flush;
    return std::cout ? 0 : 1;
}
