// SPDX-License-Identifier: MIT
// The user names tarvik records and shows as they are. A caller may name
// any single path component without a comma (see caller.hpp); a login's
// user also names a record file among root's own (".heal", ".mounts-UID")
// and stands in the login's messages, so it is held to the characters user
// names are made of. Every such name is one a caller may name too.
#pragma once

#include <string_view>

#include "crd/mount_table.hpp"

// Letters, digits, ".", "_", "-", "@" (a domain's users) and "$" (its
// service accounts).
constexpr bool is_user_name_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '@' || c == '$';
}

// At most 63 of those characters, beginning with a letter, a digit or "_":
// never ".", ".." or an option's "-".
constexpr bool is_login_user_name(std::string_view name)
{
    if (name.empty() || name.size() > TARVIK_NAME_MAX)
        return false;
    const auto first = static_cast<unsigned char>(name[0]);
    if (!is_user_name_char(first) || first == '.' || first == '-' || first == '@' || first == '$')
        return false;
    for (char c : name) {
        if (!is_user_name_char(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}
