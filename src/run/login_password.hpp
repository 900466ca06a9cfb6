// SPDX-License-Identifier: MIT
// The login password as the login's session program gets it from the PAM
// module: on a pipe, read at once into memory of its own.
#pragma once

#include <cstddef>
#include <string_view>

#include "crd/mount_table.hpp"
#include "plan/mount_plan.hpp"
#include "system/locked_memory.hpp"

// The password the login was authenticated with, as the login's session
// program has it on a pipe of the PAM module's; only a root caller's is
// taken. In locked memory, out of core dumps (see locked_memory.hpp), and
// zeroed once used and on every way out.
struct login_password {
    login_password_state state = login_password_state::absent;
    locked_memory memory;  // password_field_size bytes, held only while state is given
    std::size_t size = 0;
    login_password() = default;
    login_password(const login_password&) = delete;
    login_password& operator=(const login_password&) = delete;
    ~login_password() { give_back_locked_memory(&memory); }
};

// Its bytes, or "" when none are held.
std::string_view login_password_text(const login_password& login);

// Zeroes it and gives its memory back: the run is done with it, and it is
// absent from then on.
void forget_login_password(login_password* login);

// The descriptor that the text of TARVIK_LOGIN_PASSWORD_FD names, or -1
// unless it names an open pipe. Read before any descriptor of ours is
// opened, so that a number naming a closed one cannot come to name our
// log's socket.
int login_password_descriptor(const char* value);

// Reads the pipe to its end and closes it, without waiting: the module
// wrote the password whole and closed its end before the run started.
// More than a password field holds is too long; nothing at all is a login
// made without a password.
void read_login_password(int fd, login_password* out);

