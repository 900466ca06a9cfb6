// SPDX-License-Identifier: MIT
// Who may run the tool for which user.
#pragma once

#include <sys/types.h>

enum class caller_status {
    ok,
    path_too_long,
    name_too_long,
    name_not_component,
    name_has_comma,
    caller_unknown,
    name_not_callers,
};

// The user name becomes a path component below /home and an item of the
// mount options, and only the superuser may act for another user.
caller_status check_caller(const char* crd_path, const char* user_name, uid_t real_uid);

// One line, without its newline, saying why the check failed.
const char* caller_status_text(caller_status status);
