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

// The names of the user's groups, the primary group gid and the
// supplementary ones, as the user database gives them (getgrouplist: AD
// groups too, through NSS); a group without a name is left out.
std::vector<std::string> user_group_names(const char* user_name, gid_t gid);
