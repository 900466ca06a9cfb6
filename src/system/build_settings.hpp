// SPDX-License-Identifier: MIT
// What a build compiles in: nothing at run time can change it. The build
// writes one build_settings.cpp per copy of a program, from
// build_settings.cpp.in, with that copy's values, so a test copy can name
// stand-ins and accept tmpfs. The login module's and session program's own
// settings are in login/login_settings.hpp.
#pragma once

// The CIFS mount helper that tarvik starts.
extern const char* const tarvik_mount_helper;
// Comma-separated file system types that tarvik unmounts, and that count
// as already mounted.
extern const char* const tarvik_umount_types;
// The administrator's crd-file, which the login module names, and the
// directory whose files are the administrator's too: for an ordinary caller
// only these are read with root's rights.
extern const char* const tarvik_crd_file;
extern const char* const tarvik_crd_dir;
// Root's own directory: the login sessions' records, and the lock that
// lets one run at a time mount for a user.
extern const char* const tarvik_state_dir;
// How long a run waits for the lock of the user's mounts before it gives
// up.
extern const int tarvik_lock_wait_seconds;
// How long tarvik lets a mount helper run, in seconds, before it ends the
// helper with its process group.
extern const int tarvik_helper_time_limit;
// The project's version, as tarvik-check --version shows it.
extern const char* const tarvik_version;
