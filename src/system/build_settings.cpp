// SPDX-License-Identifier: MIT
#include "build_settings.hpp"

#ifndef TARVIK_MOUNT_HELPER
#error "TARVIK_MOUNT_HELPER must be set by the build"
#endif
#ifndef TARVIK_UMOUNT_TYPES
#error "TARVIK_UMOUNT_TYPES must be set by the build"
#endif
#ifndef TARVIK_CRD_FILE
#error "TARVIK_CRD_FILE must be set by the build"
#endif
#ifndef TARVIK_CRD_DIR
#error "TARVIK_CRD_DIR must be set by the build"
#endif
#ifndef TARVIK_STATE_DIR
#error "TARVIK_STATE_DIR must be set by the build"
#endif
#ifndef TARVIK_LOCK_WAIT_SECONDS
#error "TARVIK_LOCK_WAIT_SECONDS must be set by the build"
#endif
#ifndef TARVIK_HELPER_TIMEOUT_SECONDS
#error "TARVIK_HELPER_TIMEOUT_SECONDS must be set by the build"
#endif

// Turns the build's macros into constants with external linkage, so that other code links against
// them and needs no macro itself. Each macro is checked above, so a build that leaves one out
// stops here. The header's extern declarations are needed: a const at namespace scope is otherwise
// local to its file.
const char* const tarvik_mount_helper = TARVIK_MOUNT_HELPER;
const char* const tarvik_umount_types = TARVIK_UMOUNT_TYPES;
const char* const tarvik_crd_file = TARVIK_CRD_FILE;
const char* const tarvik_crd_dir = TARVIK_CRD_DIR;
const char* const tarvik_state_dir = TARVIK_STATE_DIR;
const int tarvik_lock_wait_seconds = TARVIK_LOCK_WAIT_SECONDS;
const int tarvik_helper_time_limit = TARVIK_HELPER_TIMEOUT_SECONDS;
