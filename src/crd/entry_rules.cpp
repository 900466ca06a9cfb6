// SPDX-License-Identifier: MIT
#include "crd/entry_rules.hpp"

#include <cstring>

#include "crd/escape.hpp"

bool is_cifs_share(std::string_view share)
{
    return share.size() >= 2 && ((share[0] == '/' && share[1] == '/') || (share[0] == '\\' && share[1] == '\\'));
}

std::string_view share_server(std::string_view share)
{
    if (!is_cifs_share(share))
        return {};
    share.remove_prefix(2);
    return share.substr(0, share.find_first_of("/\\"));
}

bool same_server(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

const char* share_problem(const char* share)
{
    // The helper would read such a share as an option of its own.
    if (share[0] == '-')
        return "share begins with \"-\"";
    // The helper copies the share into the mount options: a comma would
    // add options of the file's choosing (uid=0, sec=krb5, ip=...).
    if (std::strchr(share, ',') != nullptr)
        return "share holds a comma";
    // The helper prints the share in its own messages, unescaped: nothing
    // that a terminal would act on (C0 or C1 controls, bidirectional
    // overrides, broken UTF-8) may pass.
    if (!is_terminal_safe(share))
        return "share holds a control character";
    return nullptr;
}

const char* mount_name_problem(const char* name)
{
    return is_terminal_safe(name) ? nullptr : "mount name holds a control character";
}
