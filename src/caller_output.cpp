// SPDX-License-Identifier: MIT
#include "caller_output.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Sends messages to standard error and, once bounded is set, runs a one-shot timer around each
// write so that a blocked one is interrupted. The time each write took comes off budget_ns, which
// all messages share.
bool bounded = false;
bool given_up = false;
long long budget_ns = caller_wait_seconds * 1000000000LL;

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A blocked write returns once the timer fires: the handler does nothing,
// and is installed without SA_RESTART.
void on_timer(int) {}

void arm(long long ns)
{
    itimerval t{};
    t.it_value.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    t.it_value.tv_usec = static_cast<suseconds_t>(ns % 1000000000LL / 1000);
    // A zero value would disarm the timer: a remainder of 500 ns is rounded up to 1 us, or the
    // write would have no limit.
    if (ns > 0 && t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0)
        t.it_value.tv_usec = 1;
    setitimer(ITIMER_REAL, &t, nullptr);
}

} // namespace

void bound_caller_writes()
{
    // An inherited timer must not fire before the handler is in place, as SIGALRM by default ends
    // the process.
    arm(0);
    struct sigaction sa{};
    sa.sa_handler = on_timer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGALRM, &sa, nullptr);
    // The signal mask survives exec too, and a blocked SIGALRM would interrupt no write.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    bounded = true;
}

void tell_caller(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0 && !given_up) {
        const long long start = bounded ? now_ns() : 0;
        if (bounded)
            arm(budget_ns);
        ssize_t n = write(STDERR_FILENO, p, left);
        // Saved before the timer and clock calls can change it.
        const int error = errno;
        if (bounded) {
            arm(0);
            budget_ns -= now_ns() - start;
            if (budget_ns <= 0)
                given_up = true;
        }
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else if (n == 0 || error != EINTR) {
            // A closed pipe or a full disk: nothing more reaches the
            // caller of this message.
            return;
        }
    }
}
