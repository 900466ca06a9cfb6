// SPDX-License-Identifier: MIT
// tarvik's messages to its caller, on standard error.
#pragma once

#include <string>

// Writes text to standard error. Once bound_caller_writes() was called,
// the writes of the whole run wait for the caller at most
// caller_wait_seconds in all; past that, this and every later message is
// dropped (the log has them).
void tell_caller(const std::string& text);

// From now on a caller who never reads (a full pipe, a terminal stopped
// with ^S) cannot park the run: called once tarvik is root in full, when
// the caller can no longer signal it and it may hold the user's mounts
// lock. Replaces the caller's interval timer, which survives exec, by ours.
void bound_caller_writes();

inline constexpr int caller_wait_seconds = 2;
