// SPDX-License-Identifier: MIT
#include "system/account.hpp"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <utility>

// Answers who a user is from the user database: one call gives a name's ids, the other the names
// of its groups, first collecting ids and then looking up a name for each. Neither reports an
// error. A failed account lookup gives known false with both ids 0, which are also root's, so
// known must be checked before the ids are used; a failed group lookup just leaves names out.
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

namespace {

// The name the user database gives each of gids, as getgrgid would: one
// pass over what it enumerates (a group file is read once, not once per
// gid), then a lookup of each gid it did not list (a directory's groups).
std::vector<std::string> group_names_of(const std::vector<gid_t>& gids, std::vector<char>& buffer)
{
    std::vector<std::string> names(gids.size());
    std::vector<bool> found(gids.size(), false);
    std::size_t left = gids.size();
    // Each entry is matched by a search, not against every gid: a user in
    // 2,000 groups would cost millions of comparisons.
    std::vector<std::pair<gid_t, std::size_t>> sorted;
    for (std::size_t i = 0; i < gids.size(); ++i)
        sorted.emplace_back(gids[i], i);
    std::sort(sorted.begin(), sorted.end());
    setgrent();
    group entry;
    for (;;) {
        group* result = nullptr;
        int error = getgrent_r(&entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            // The entry is read again with the larger buffer.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || result == nullptr || left == 0)
            break;
        auto at = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(result->gr_gid, std::size_t{0}));
        for (; at != sorted.end() && at->first == result->gr_gid; ++at) {
            // The first entry of a gid is getgrgid's answer.
            const std::size_t i = at->second;
            if (!found[i] && result->gr_name != nullptr) {
                names[i] = result->gr_name;
                found[i] = true;
                --left;
            }
        }
    }
    endgrent();
    for (std::size_t i = 0; i < gids.size(); ++i) {
        if (found[i])
            continue;
        const gid_t g = gids[i];
        const group* own = find_group(buffer, &entry, [g](group* e, char* b, std::size_t n, group** r) {
            return getgrgid_r(g, e, b, n, r);
        });
        if (own != nullptr && own->gr_name != nullptr)
            names[i] = own->gr_name;
    }
    return names;
}

} // namespace

std::vector<std::string> user_groups_among(const char* user_name, gid_t gid, const std::vector<std::string>& names)
{
    std::vector<std::string> member_of;
    if (names.empty())
        return member_of;
    const std::vector<gid_t> gids = user_group_ids(user_name, gid);
    std::vector<char> buffer(16384);
    std::vector<std::string> unmatched;
    for (const std::string& name : names) {
        group entry;
        const group* named = find_group(buffer, &entry, [&name](group* e, char* b, std::size_t n, group** r) {
            return getgrnam_r(name.c_str(), e, b, n, r);
        });
        // By the name the database gives that gid, as id -Gn shows it: a
        // second group of the same gid, or a name matched without regard
        // to case, is not the user's group.
        const group* own = nullptr;
        if (named != nullptr && std::find(gids.begin(), gids.end(), named->gr_gid) != gids.end()) {
            const gid_t g = named->gr_gid;
            own = find_group(buffer, &entry, [g](group* e, char* b, std::size_t n, group** r) {
                return getgrgid_r(g, e, b, n, r);
            });
        }
        if (own != nullptr && own->gr_name != nullptr && name == own->gr_name)
            member_of.push_back(name);
        else
            unmatched.push_back(name);
    }
    // A name may stand for two groups (a local "staff" and a directory's):
    // the lookup by name finds the first, while the user's may be the
    // other. Then the names of the user's own gids decide, as id -Gn shows
    // them, asked once.
    if (!unmatched.empty()) {
        const std::vector<std::string> own_names = group_names_of(gids, buffer);
        for (const std::string& name : unmatched) {
            if (std::find(own_names.begin(), own_names.end(), name) != own_names.end())
                member_of.push_back(name);
        }
    }
    return member_of;
}
