// SPDX-License-Identifier: MIT
// The trace of every run in the system log, as sudo and doas keep one:
// ident "tarvik", with the process ID, facility LOG_AUTHPRIV. The log is
// opened at the first line, so a run that logs nothing never connects.
#pragma once

#include <string>
#include <syslog.h>

// text is one line that holds no password; file text in it is escaped.
// A run that is not root of the machine writes nothing: its set-user-ID bit
// had no effect, and it knows nothing of the caller it could vouch for.
void log_line(int priority, const std::string& text);
