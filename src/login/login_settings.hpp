// SPDX-License-Identifier: MIT
// What a build compiles into the login module and its session program:
// nothing at run time can change it. The build writes one
// login_settings.cpp per copy of the pair, from login_settings.cpp.in, so
// that a test copy can name its own session program, tarvik and waits.
// Kept apart from build_settings.hpp, whose values each copy of tarvik has:
// the set-user-ID program links none of these.
#pragma once

// The module's: the session program it starts, by its absolute path, and
// the optional list of the PAM services whose sessions it leaves alone.
extern const char* const tarvik_session_program;
extern const char* const tarvik_skip_file;
// How long a login waits for its shares before it goes on without them: the
// module for the session program, the session program for the lock of the
// user's records.
extern const int tarvik_session_wait_seconds;
// The session program's heal of other users' dead records: the tarvik it
// runs for each, as installed, how long each run may take before it is
// ended, and how often at most the heal is done.
extern const char* const tarvik_heal_program;
extern const int tarvik_heal_time_limit;
extern const int tarvik_heal_interval_seconds;
