// SPDX-License-Identifier: MIT
#include "build_settings.hpp"

#ifndef TARVIK_MOUNT_HELPER
#error "TARVIK_MOUNT_HELPER must be set by the build"
#endif
#ifndef TARVIK_UMOUNT_TYPES
#error "TARVIK_UMOUNT_TYPES must be set by the build"
#endif

// Gives each of the two strings set by the build a named constant; without either, compilation
// stops.
const char* const tarvik_mount_helper = TARVIK_MOUNT_HELPER;
const char* const tarvik_umount_types = TARVIK_UMOUNT_TYPES;
