// SPDX-License-Identifier: MIT
// Which signals of the caller's reach tarvik, and when.
#pragma once

#include <csignal>

// At the start, before anything is checked: undoes the dispositions the
// caller could use to stop the run or end it before its log line.
void ignore_caller_signals();

// The signals held while an entry is worked on, so that they end the run
// only between entries, never after an action and before its log line.
sigset_t signals_held_per_entry();
