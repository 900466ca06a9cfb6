// SPDX-License-Identifier: MIT
// The session program's whole environment, as the module builds it: the
// only variables of the login that reach a program run as root.
// pam_tarvik(8) lists them, and a test holds the list against this one.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "crd/escape.hpp"
#include "crd/mount_table.hpp"
#include "system/safe_path.hpp"

inline constexpr const char* session_program_variables[] = {"PATH", "TARVIK_SESSION_OUTPUT_FD", "KRB5CCNAME",
                                                            "TARVIK_LOGIN_PASSWORD_FD"};

// "KRB5CCNAME=VALUE" for the session program, or "" for a value that is
// none, too long or holds a control character: it travels in the
// environment of root's programs.
inline std::string ticket_cache_variable(const char* value)
{
    if (value == nullptr || *value == '\0' || std::strlen(value) > TARVIK_PATH_MAX || holds_control_byte(value))
        return "";
    return std::string("KRB5CCNAME=") + value;
}

// krb5ccname: the PAM environment's KRB5CCNAME at open, nullptr at close;
// password_fd and output_fd: the pipes' descriptors, -1 for none.
inline std::vector<std::string> session_program_environment(const char* krb5ccname, int password_fd, int output_fd)
{
    std::vector<std::string> env{safe_path_variable};
    if (std::string cache = ticket_cache_variable(krb5ccname); !cache.empty())
        env.push_back(std::move(cache));
    if (password_fd >= 0)
        env.push_back("TARVIK_LOGIN_PASSWORD_FD=" + std::to_string(password_fd));
    if (output_fd >= 0)
        env.push_back("TARVIK_SESSION_OUTPUT_FD=" + std::to_string(output_fd));
    return env;
}
