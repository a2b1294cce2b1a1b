// Included first into each file of the strict POSIX.1-2008 compile
// (tools/test-all.sh). libstdc++ 12's C++20 headers call two glibc
// functions that lie outside POSIX.1-2008, which is why g++ defines
// _GNU_SOURCE in C++ mode: they are declared here with glibc's own
// prototypes, so that the standard headers compile while every system
// header our own files include is held to POSIX.1-2008 alone.
#pragma once

#include <pthread.h>
#include <time.h>

extern "C" {
long syscall(long number, ...) noexcept;
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until);
}
