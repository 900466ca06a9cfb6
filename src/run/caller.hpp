// SPDX-License-Identifier: MIT
// Who may run the tool for which user.
#pragma once

#include <string>
#include <sys/types.h>

#include "system/account.hpp"

enum class caller_status {
    ok,
    path_too_long,
    name_too_long,
    name_not_component,
    name_has_comma,
    caller_unknown,
    too_many_open_files,  // the user database could not be read for want of descriptors
    name_not_callers,
};

// The user name becomes a path component below /home and an item of the
// mount options, and only the superuser may act for another user.
caller_status check_caller(const char* crd_path, const char* user_name, uid_t real_uid);

// The check, with what the user database holds for the caller, asked once:
// the name the log calls them by ("(unknown)" without an entry) and their
// account (for an ordinary caller the one they name).
struct caller_identity {
    caller_status status;
    std::string name;  // copied: the database's storage is overwritten by the next lookup
    user_account account;
};
caller_identity identify_caller(const char* crd_path, const char* user_name, uid_t real_uid);

// One line, without its newline, saying why the check failed.
const char* caller_status_text(caller_status status);
