// SPDX-License-Identifier: MIT
#include "run/caller_output.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/io.hpp"

namespace {

pid_t relay_pid = -1;

// Copies from the pipe to the caller's standard error until the run closes
// its end. A write that fails (the caller closed their end) drops the
// rest, but the pipe is still drained, so that the run never waits on it.
[[noreturn]] void relay(int from)
{
    // ^C and a hangup end the run between entries: its last lines must still
    // come through.
    for (int sig : {SIGINT, SIGQUIT, SIGHUP})
        signal(sig, SIG_IGN);
    char buffer[4096];
    bool writing = true;
    for (;;) {
        const ssize_t n = retry_on_eintr([&] { return read(from, buffer, sizeof buffer); });
        if (n <= 0)
            _exit(0);
        for (ssize_t done = 0; writing && done < n;) {
            const ssize_t w = retry_on_eintr(
                [&] { return write(STDERR_FILENO, buffer + done, static_cast<std::size_t>(n - done)); });
            if (w > 0)
                done += w;
            else if (w < 0)
                writing = false;
        }
    }
}

} // namespace

void tell_caller(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = retry_on_eintr([&] { return write(STDERR_FILENO, p, left); });
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else {
            // The relay's pipe is full, or the caller closed their end.
            return;
        }
    }
}

int relay_caller_output(uid_t uid, gid_t gid, std::initializer_list<secret> secrets)
{
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int fds[2] = {-1, -1};
    int error = null_fd < 0 || pipe2(fds, O_CLOEXEC) != 0 ? errno : 0;
    pid_t pid = -1;
    // Forked as the caller, so that the kernel applies their process limit,
    // which root's capabilities would waive.
    const uid_t effective = geteuid();
    if (error == 0 && seteuid(uid) != 0)
        error = errno;
    if (error == 0) {
        pid = fork();
        error = pid < 0 ? errno : 0;
        if (pid == 0) {
            for (const secret& s : secrets)
                explicit_bzero(s.data, s.size);
            close(fds[1]);
            close(null_fd);
            const auto keep = static_cast<unsigned>(fds[0]);
            if ((keep > 3 && syscall(SYS_close_range, 3U, keep - 1, 0U) != 0) ||
                syscall(SYS_close_range, keep + 1, ~0U, 0U) != 0 ||
                setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(1);
            relay(fds[0]);
        }
        if (seteuid(effective) != 0 && error == 0)
            error = errno;
    }
    if (error == 0) {
        // Ours from now on: the caller's descriptions are closed here, while
        // this process is still theirs to kill.
        if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0 ||
            fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK) != 0)
            error = errno;
        relay_pid = pid;
    }
    for (int fd : {fds[0], fds[1], null_fd})
        if (fd > STDERR_FILENO)
            close(fd);
    return error;
}

void end_caller_output()
{
    if (relay_pid < 0)
        return;
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, relay_pid, 0));
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        retry_on_eintr([&] { return poll(&ended, 1, relay_wait_seconds * 1000); });
        close(pidfd);
    }
    // Reaped if it ended; else it goes on alone, the caller's own.
    waitpid(relay_pid, nullptr, WNOHANG);
    relay_pid = -1;
}
