// SPDX-License-Identifier: MIT
// tarvik's messages to its caller, on standard error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <sys/types.h>

// Writes text to standard error: to the caller's own descriptor, or once
// relay_caller_output() handed it to the relay, to the relay's pipe without
// waiting; what does not fit is dropped (the log has every line).
void tell_caller(const std::string& text);

// While the process is still the caller's, right before it becomes root
// in full: hands the caller's standard descriptors to a relay, a child
// process with the caller's identity that copies our messages to their
// standard error; this process keeps /dev/null and its own pipe. Root's
// run then never writes to, reads from or closes a descriptor of the
// caller's: a pipe never read, a terminal stopped with ^S, or a file on a
// FUSE or network file system of theirs, whose write and close wait for
// its server, cannot park it while it holds the user's mounts lock. The
// relay is forked with the caller's effective uid, so that it counts
// against their process limit, and erases the secrets it was forked with.
// Returns 0, or the errno of the call that failed, with the standard
// descriptors left as they were.
struct secret {
    void* data;
    std::size_t size;
};
int relay_caller_output(uid_t uid, gid_t gid, std::initializer_list<secret> secrets);

// At the end of the run: closes the relay's pipe and waits for the relay at
// most relay_wait_seconds, so that the caller's shell prompt follows the
// messages. Does nothing without a relay.
void end_caller_output();

inline constexpr int relay_wait_seconds = 2;
