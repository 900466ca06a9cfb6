// SPDX-License-Identifier: MIT
#include "account.hpp"

#include <pwd.h>

// Both lookups copy the ids out of the C library's record, which a later lookup may overwrite; on
// failure the ids are 0, so test known first.
user_account look_up_account(const char* user_name)
{
    const passwd* pw = getpwnam(user_name);
    if (pw == nullptr)
        return user_account{false, 0, 0};
    return user_account{true, pw->pw_uid, pw->pw_gid};
}

user_account account_of_uid(uid_t uid)
{
    const passwd* pw = getpwuid(uid);
    if (pw == nullptr)
        return user_account{false, 0, 0};
    return user_account{true, pw->pw_uid, pw->pw_gid};
}
