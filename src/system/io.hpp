// SPDX-License-Identifier: MIT
// Reading and writing whole, waiting for a child: each retries what a
// signal interrupted, so that no caller of ours writes that loop again.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// Calls fn again for as long as a signal interrupts it (-1 with errno
// EINTR), and returns the result of the call that was not interrupted.
template <typename F>
auto retry_on_eintr(F fn) -> decltype(fn())
{
    for (;;) {
        const auto result = fn();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// Appends what fd holds, to its end or until out holds max bytes. False on
// a read error (errno tells why); what was read stays in out.
bool read_all(int fd, std::string* out, std::size_t max = static_cast<std::size_t>(-1));

// Writes all of data. Returns 0, or the errno of the write that failed (EIO
// for one that wrote nothing).
int write_all(int fd, std::string_view data);

// Waits for the child pid to end; its wait status in *status when not
// null. Returns 0, or the errno of waitpid.
int wait_for_child(pid_t pid, int* status = nullptr);

// Opens /dev/null on whichever of 0, 1 and 2 is closed: a program started
// with one closed would otherwise open a file of its own there, and write
// its messages into it. False if one cannot be filled.
bool fill_standard_descriptors();
