// SPDX-License-Identifier: MIT
// A descriptor that closes itself: every way out of a function closes what
// it opened, and only where a descriptor must go at a given moment (a lock
// let go, an identity still the caller's) does the code say reset().
#pragma once

#include <cerrno>
#include <unistd.h>

struct unique_fd {
    unique_fd() = default;
    explicit unique_fd(int fd) : held(fd) {}
    unique_fd(unique_fd&& other) noexcept : held(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    // The descriptor, or -1; still ours.
    int get() const { return held; }

    // The descriptor, or -1, now the caller's to close.
    int release()
    {
        const int fd = held;
        held = -1;
        return fd;
    }

    // Closes what is held and holds fd instead. errno stays as it was: the
    // caller's errno is the one of the call that failed, never the close's.
    void reset(int fd = -1)
    {
        if (held >= 0) {
            const int error = errno;
            close(held);
            errno = error;
        }
        held = fd;
    }

private:
    int held = -1;
};
