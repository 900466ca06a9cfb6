// SPDX-License-Identifier: MIT
#include "system/account.hpp"

#include <algorithm>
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

namespace {

// The user's groups by ID, the primary one among them: one question.
std::vector<gid_t> user_group_ids(const char* user_name, gid_t gid)
{
    std::vector<gid_t> gids(64);
    for (;;) {
        int count = static_cast<int>(gids.size());
        int found = getgrouplist(user_name, gid, gids.data(), &count);
        if (found >= 0) {
            gids.resize(static_cast<std::size_t>(found));
            return gids;
        }
        // Too small: count now says how many there are. A database that
        // keeps answering more is not waited on for ever.
        if (count <= static_cast<int>(gids.size()) || count > 65536)
            return {};
        gids.resize(static_cast<std::size_t>(count));
    }
}

// One group by lookup (getgrnam_r or getgrgid_r), in buffer, which grows
// for a group of many members; nullptr when there is none.
template <typename lookup_fn>
const group* find_group(std::vector<char>& buffer, group* entry, lookup_fn lookup)
{
    group* result = nullptr;
    int error;
    while ((error = lookup(entry, buffer.data(), buffer.size(), &result)) == ERANGE && buffer.size() < (1U << 20))
        buffer.resize(buffer.size() * 2);
    return error == 0 ? result : nullptr;
}

} // namespace

std::vector<std::string> user_groups_among(const char* user_name, gid_t gid, const std::vector<std::string>& names)
{
    std::vector<std::string> member_of;
    if (names.empty())
        return member_of;
    const std::vector<gid_t> gids = user_group_ids(user_name, gid);
    std::vector<char> buffer(16384);
    for (const std::string& name : names) {
        group entry;
        const group* named = find_group(buffer, &entry, [&name](group* e, char* b, std::size_t n, group** r) {
            return getgrnam_r(name.c_str(), e, b, n, r);
        });
        if (named == nullptr || std::find(gids.begin(), gids.end(), named->gr_gid) == gids.end())
            continue;
        // By the name the database gives that gid, as id -Gn shows it: a
        // second group of the same gid, or a name matched without regard
        // to case, is not the user's group.
        const gid_t g = named->gr_gid;
        const group* own = find_group(buffer, &entry, [g](group* e, char* b, std::size_t n, group** r) {
            return getgrgid_r(g, e, b, n, r);
        });
        if (own != nullptr && own->gr_name != nullptr && name == own->gr_name)
            member_of.push_back(name);
    }
    return member_of;
}
