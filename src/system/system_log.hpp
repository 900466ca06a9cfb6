// SPDX-License-Identifier: MIT
// The trace of every run in the system log, as sudo and doas keep one:
// ident "tarvik", with the process ID, facility LOG_AUTHPRIV, written to
// the log daemon's socket /dev/log as syslog(3) writes it, but so that a
// line that does not reach the daemon is known.
#pragma once

#include <string>
#include <syslog.h>

// At the start of main, while descriptors are at hand: decides once whether
// this run is root of the machine, and connects to the log daemon. A
// descriptor limit the caller set, or one that the run's own work has used
// up, then costs no line. A system without a log daemon keeps no log.
void open_system_log();

// Writes text, one line that holds no password; file text in it is
// escaped. A run that is not root of the machine writes nothing: its
// set-user-ID bit had no effect, and it knows nothing of the caller it
// could vouch for. Returns false when the line was due and did not reach
// the log daemon (out of descriptors, a daemon that took no line within
// log_send_seconds, a connection that broke and could not be made again),
// true when it did or when no line was due.
bool log_line(int priority, const std::string& text);

// How long a line waits for a log daemon that takes no lines: one that
// stopped reading must not hold root's run, and the user's mounts lock,
// for ever. After one line waited in vain, no later line of the run waits.
inline constexpr int log_send_seconds = 5;
