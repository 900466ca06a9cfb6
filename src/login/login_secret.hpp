// SPDX-License-Identifier: MIT
// The password a login was authenticated with, kept by the PAM module from
// the authentication to the session's open, for the shares of a user who has
// no password stored. It lives in memory of its own: locked (never swapped),
// left out of core dumps, wiped in a forked child, and zeroed before it is
// given back.
#pragma once

#include <cstddef>
#include <string>

#include "system/locked_memory.hpp"

struct login_secret {
    std::string user;        // PAM_USER when it was kept: the only user it is for
    locked_memory memory;    // the token's length, then its bytes
};

// Longer than this, a token is kept cut to this length: tarvik takes at most
// 256 bytes and refuses a longer one, and a pipe takes this much at once.
constexpr std::size_t login_secret_max = 4096;

// Keeps length bytes of text for user, in place of what secret held. False,
// with errno, when no such memory could be had: then nothing is kept.
bool keep_login_secret(login_secret& secret, const std::string& user, const char* text, std::size_t length);

// The length kept with the bytes, never measured again. 0 when nothing is
// kept, and in a child forked since, where the kernel wiped the memory.
std::size_t login_secret_length(const login_secret& secret);
const char* login_secret_bytes(const login_secret& secret);

// Zeroes the memory and gives it back; secret then holds nothing. Safe in a
// forked child, whose copy of the mapping is its own.
void forget_login_secret(login_secret& secret);
