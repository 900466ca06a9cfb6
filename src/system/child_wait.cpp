// SPDX-License-Identifier: MIT
#include "system/child_wait.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/io.hpp"

// Waits a bounded time for a child to end while passing on its output. wait_until does the work
// for both public waits, which differ only in whether the end of the output also stops them. Of
// these functions only reap_within reaps the child, after the same wait without output, and
// drain_output fetches what the pipe still holds after the end.
long ms_since(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s is 1000 - 800 = 200.
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

bool has_ended(int pidfd, pid_t pid)
{
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    if (pid <= 0)
        return true;
    // Zeroed, since waitid also returns 0 when the child still runs, and si_pid then stays 0.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

namespace {

wait_outcome wait_until(int pidfd, pid_t pid, int out_fd, long limit_ms, const output_sink& sink,
                        bool stop_at_output_end)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {out_fd, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        // Looked at before the limit, so a program that ended just as time ran out counts as
        // ended.
        if (has_ended(pidfd, pid))
            return wait_outcome::ended;
        long left = limit_ms - ms_since(start);
        if (left <= 0)
            return wait_outcome::timed_out;
        // Without a pidfd the end is looked for now and then.
        int wait_ms = static_cast<int>(pidfd >= 0 ? left : std::min(left, 50L));
        if (poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            return has_ended(pidfd, pid) ? wait_outcome::ended : wait_outcome::timed_out;
        }
        if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(out_fd, buffer, sizeof buffer);
            if (n > 0 && sink.take != nullptr) {
                sink.take(sink.context, buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                // poll skips a negative descriptor; a closed pipe left in would be ready at every
                // turn and make the loop spin.
                fds[1].fd = -1;
                if (stop_at_output_end)
                    return has_ended(pidfd, pid) ? wait_outcome::ended : wait_outcome::output_ended;
            }
        }
    }
}

} // namespace

bool wait_for_end(int pidfd, pid_t pid, int out_fd, long limit_ms, const output_sink& sink)
{
    return wait_until(pidfd, pid, out_fd, limit_ms, sink, false) == wait_outcome::ended;
}

wait_outcome wait_for_end_or_output(int pidfd, pid_t pid, int out_fd, long limit_ms, const output_sink& sink)
{
    return wait_until(pidfd, pid, out_fd, limit_ms, sink, true);
}

bool reap_within(int pidfd, pid_t pid, long limit_ms, int* status)
{
    if (!wait_for_end(pidfd, pid, -1, limit_ms, output_sink{}))
        return false;
    int ignored = 0;
    return retry_on_eintr([&] { return waitpid(pid, status != nullptr ? status : &ignored, WNOHANG); }) == pid;
}

void drain_output(int out_fd, const output_sink& sink)
{
    if (out_fd < 0)
        return;
    // Another process may still hold the pipe open: a blocking read would wait for it, while this
    // one fails with EAGAIN and ends the loop.
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    while ((n = retry_on_eintr([&] { return read(out_fd, buffer, sizeof buffer); })) > 0)
        if (sink.take != nullptr)
            sink.take(sink.context, buffer, static_cast<std::size_t>(n));
}
