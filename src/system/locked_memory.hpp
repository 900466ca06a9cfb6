// SPDX-License-Identifier: MIT
// Memory of its own for a password: locked, so that none of it is ever
// swapped; left out of core dumps; wiped in a forked child where the kernel
// can; and zeroed before it is given back. The PAM module's kept login
// password and the session program's copy of it both live in it.
#pragma once

#include <cstddef>

struct locked_memory {
    void* memory = nullptr;  // whole pages, zeroed
    std::size_t size = 0;
};

// Maps and locks at least size bytes into *out, which must hold none.
// False, with errno, when no such memory could be had: then out holds none.
bool take_locked_memory(std::size_t size, locked_memory* out);

// Zeroes the memory and gives it back; out then holds none. Safe in a
// forked child, whose copy of the mapping is its own, and on memory that
// holds none.
void give_back_locked_memory(locked_memory* memory);
