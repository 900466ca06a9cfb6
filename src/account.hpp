// SPDX-License-Identifier: MIT
// A user's account in the user database: whose the mounted files are.
#pragma once

#include <sys/types.h>

struct user_account {
    bool known;
    uid_t uid;
    gid_t gid;
};

user_account look_up_account(const char* user_name);
// By uid: for an ordinary caller, whose own account it must be.
user_account account_of_uid(uid_t uid);
