// SPDX-License-Identifier: MIT
#include "run/caller.hpp"

#include <cerrno>
#include <cstring>
#include <pwd.h>

#include "crd/mount_table.hpp"

namespace {

caller_status check_names(const char* crd_path, const char* user_name, uid_t real_uid, const passwd* pw)
{
    if (std::strlen(crd_path) >= path_field_size)
        return caller_status::path_too_long;
    // A longer name could never match a [USERS] line.
    if (std::strlen(user_name) >= credential_field_size)
        return caller_status::name_too_long;
    // "..", "" or a "/" would put the mount points outside /home/<user>.
    if (!is_path_component(user_name))
        return caller_status::name_not_component;
    // A comma would add items of its own to the mount options.
    if (std::strchr(user_name, ',') != nullptr)
        return caller_status::name_has_comma;
    if (real_uid == 0)
        return caller_status::ok;
    if (pw == nullptr || pw->pw_name == nullptr)
        return caller_status::caller_unknown;
    if (std::strcmp(pw->pw_name, user_name) != 0)
        return caller_status::name_not_callers;
    return caller_status::ok;
}

} // namespace

caller_status check_caller(const char* crd_path, const char* user_name, uid_t real_uid)
{
    return identify_caller(crd_path, user_name, real_uid).status;
}

caller_identity identify_caller(const char* crd_path, const char* user_name, uid_t real_uid)
{
    caller_identity identity{caller_status::ok, "(unknown)", user_account{false, 0, 0}};
    // Root may name anyone: the user database, whose loading costs every
    // run of root's (the login module's) time and memory, is asked only for
    // a refused run's log line.
    if (real_uid == 0) {
        identity.status = check_names(crd_path, user_name, real_uid, nullptr);
        if (identity.status == caller_status::ok) {
            identity.name = "root";
            return identity;
        }
    }
    errno = 0;
    const passwd* pw = getpwuid(real_uid);
    const bool short_of_descriptors = pw == nullptr && (errno == EMFILE || errno == ENFILE);
    if (pw != nullptr) {
        if (pw->pw_name != nullptr)
            identity.name = pw->pw_name;
        identity.account = user_account{true, pw->pw_uid, pw->pw_gid};
    }
    identity.status = check_names(crd_path, user_name, real_uid, pw);
    // The database could not be opened: no entry was found, none was missing.
    if (identity.status == caller_status::caller_unknown && short_of_descriptors)
        identity.status = caller_status::too_many_open_files;
    return identity;
}

const char* caller_status_text(caller_status status)
{
    switch (status) {
    case caller_status::path_too_long:
        return "crd-file path longer than " TARVIK_WORDS(TARVIK_PATH_MAX) " characters";
    case caller_status::name_too_long:
        return "username longer than " TARVIK_WORDS(TARVIK_NAME_MAX) " characters";
    case caller_status::name_not_component:
        return "username must be a single path component";
    case caller_status::name_has_comma:
        return "username must not contain a comma";
    case caller_status::caller_unknown:
        return "caller has no entry in the user database";
    case caller_status::too_many_open_files:
        return "cannot read the user database: too many open files";
    case caller_status::name_not_callers:
        return "username is not the caller's own";
    case caller_status::ok:
        break;
    }
    return "username accepted";
}
