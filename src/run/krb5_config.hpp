// SPDX-License-Identifier: MIT
// The ticket cache the krb5 library names for a user when no KRB5CCNAME is
// handed on: krb5.conf's default_ccache_name, else the built-in default.
// Read only by tarvik-check, which is never set-user-ID: KRB5_CONFIG is its
// caller's own.
#pragma once

#include <string>

struct default_ticket_cache {
    std::string name;   // with the user's uid and name put in
    std::string files;  // where it was found; else the files read, ", " between
    bool built_in;      // no file names one
};

// krb5_config: KRB5_CONFIG's value, files with ":" between, or nullptr for
// /etc/krb5.conf. uid: the user's uid as text ("UID" when unknown).
// Includes are followed as the library does; each file is read only when
// it is a regular file, and only its first MiB.
default_ticket_cache find_default_ticket_cache(const char* krb5_config, const std::string& uid,
                                               const std::string& user);
