// SPDX-License-Identifier: MIT
// Reading and writing whole, waiting for a child: each retries what a
// signal interrupted, so that no caller of ours writes that loop again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// Appends what fd holds, to its end or until out holds max bytes. False on
// a read error (errno tells why); what was read stays in out.
bool read_all(int fd, std::string* out, std::size_t max = static_cast<std::size_t>(-1));

// Writes all of data. Returns 0, or the errno of the write that failed (EIO
// for one that wrote nothing).
int write_all(int fd, std::string_view data);

// Waits for the child pid to end; its wait status in *status when not
// null. Returns 0, or the errno of waitpid.
int wait_for_child(pid_t pid, int* status = nullptr);
