// SPDX-License-Identifier: MIT
// A user's account in the user database: whose the mounted files are.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct user_account {
    bool known;
    uid_t uid;
    gid_t gid;
};

user_account look_up_account(const char* user_name);

// Those of names that name a group of the user's: the primary group gid or
// a supplementary one, as the user database gives them (getgrouplist: AD
// groups too, through NSS). The database is asked once for the user's
// groups and once for each name, never once per group of the user's: a
// user in 2,000 groups would have the group file read 2,000 times.
std::vector<std::string> user_groups_among(const char* user_name, gid_t gid, const std::vector<std::string>& names);
