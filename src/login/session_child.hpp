// SPDX-License-Identifier: MIT
// What the login module's child tells the module by its exit status, about
// the session program it started and waited for a bounded time. Written
// by the child with _exit, read back by the module with waitid: one table
// for both sides. Any other status is the session program's own.
#pragma once

#include <sys/wait.h>

// The program still ran at the bound: it goes on alone, reparented.
inline constexpr int child_timed_out = 124;
// The child could not become root, start a session or set up its
// descriptors, or could not wait for the program.
inline constexpr int child_cannot_prepare = 126;
// The program could not be executed.
inline constexpr int child_cannot_start = 127;

enum class session_child_outcome { finished, timed_out, cannot_prepare, cannot_start, killed };

// What a waitid's si_code and si_status say of the child.
constexpr session_child_outcome decode_session_child(int code, int status)
{
    if (code != CLD_EXITED)
        return session_child_outcome::killed;
    switch (status) {
    case child_timed_out:
        return session_child_outcome::timed_out;
    case child_cannot_prepare:
        return session_child_outcome::cannot_prepare;
    case child_cannot_start:
        return session_child_outcome::cannot_start;
    default:
        return session_child_outcome::finished;
    }
}
