// SPDX-License-Identifier: MIT
// Which Kerberos ticket cache the helper of a ticket entry may be pointed
// at. KRB5CCNAME comes from the caller's environment, or from the login's
// PAM environment, which the user fills (~/.pam_environment): it is handed
// on only when it names a cache of the user's own. cifs.upcall opens the
// cache as the user all the same; this keeps another user's cache, a
// memory cache that would be empty, and a path that would make root look
// into a file system of the user's out of it.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

enum class ticket_cache_form { file, dir, keyring, kcm };

struct ticket_cache_name {
    const char* refusal;  // why it is not handed on, or nullptr
    ticket_cache_form form;
    std::string path;     // for file and dir: what must be the user's own
};

// Reads a KRB5CCNAME value for the user uid. Accepted: "FILE:PATH",
// "DIR:PATH", "DIR::PATH" (one cache of a collection) or a bare PATH, each
// an absolute path without "." or ".." components; "KEYRING:persistent:UID"
// and "KEYRING:persistent:UID:NAME" (one cache of it); "KCM:" and
// "KCM:UID". Anything with a control character, another uid, a
// relative path or another type (MEMORY:, KEYRING:session...) is refused.
ticket_cache_name read_ticket_cache_name(std::string_view value, uid_t uid);

// Why what stands at a file or dir cache's path is not the user's own
// cache, or nullptr: st is what was found there without following links,
// nullptr when nothing could be found.
const char* ticket_cache_path_problem(const ticket_cache_name& name, const struct stat* st, uid_t uid);

// The cache the krb5 library names when neither KRB5CCNAME nor krb5.conf's
// default_ccache_name does.
inline constexpr char built_in_ticket_cache[] = "FILE:/tmp/krb5cc_%{uid}";

// What a krb5.conf text says, in the order the library reads it: the value
// of default_ccache_name in [libdefaults], or a file or directory it
// includes at that point.
struct krb5_profile_item {
    enum kind { value, include_file, include_dir } what;
    std::string text;
};
std::vector<krb5_profile_item> krb5_profile_items(std::string_view text);

// Whether a file of an includedir is read: names of letters, digits, "-"
// and "_" only, or ending in ".conf", as the library reads them.
bool krb5_included_name(std::string_view name);

// A cache name with the library's tokens put in: %{uid} and %{euid} (uid
// as text), %{username}, %{TEMP} (/tmp); another token stays as written.
std::string expanded_ticket_cache(std::string_view name, const std::string& uid, const std::string& user);
