// SPDX-License-Identifier: MIT
#include "system/account.hpp"

#include <cerrno>
#include <grp.h>
#include <pwd.h>

user_account look_up_account(const char* user_name)
{
    const passwd* pw = getpwnam(user_name);
    if (pw == nullptr)
        return user_account{false, 0, 0};
    return user_account{true, pw->pw_uid, pw->pw_gid};
}

std::vector<std::string> user_group_names(const char* user_name, gid_t gid)
{
    std::vector<gid_t> gids(64);
    for (;;) {
        int count = static_cast<int>(gids.size());
        int found = getgrouplist(user_name, gid, gids.data(), &count);
        if (found >= 0) {
            gids.resize(static_cast<std::size_t>(found));
            break;
        }
        // Too small: count now says how many there are. A database that
        // keeps answering more is not waited on for ever.
        if (count <= static_cast<int>(gids.size()) || count > 65536) {
            gids.clear();
            break;
        }
        gids.resize(static_cast<std::size_t>(count));
    }
    std::vector<std::string> names;
    names.reserve(gids.size());
    std::vector<char> buffer(4096);
    for (gid_t g : gids) {
        group entry;
        group* result = nullptr;
        int error;
        while ((error = getgrgid_r(g, &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
               buffer.size() < (1U << 20))
            buffer.resize(buffer.size() * 2);
        if (error == 0 && result != nullptr && result->gr_name != nullptr)
            names.emplace_back(result->gr_name);
    }
    return names;
}
