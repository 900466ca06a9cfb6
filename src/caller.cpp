#include "caller.hpp"

#include <cstring>
#include <pwd.h>

#include "mount_table.hpp"

caller_status check_caller(const char* crd_path, const char* user_name, uid_t real_uid)
{
    if (std::strlen(crd_path) >= path_field_size)
        return caller_status::path_too_long;
    // A longer name could never match a [USERS] line.
    if (std::strlen(user_name) >= credential_field_size)
        return caller_status::name_too_long;
    // "..", "" or a "/" would put the mount points outside /home/<user>.
    if (user_name[0] == '\0' || std::strcmp(user_name, ".") == 0 ||
        std::strcmp(user_name, "..") == 0 || std::strchr(user_name, '/') != nullptr)
        return caller_status::name_not_component;
    // A comma would add items of its own to the mount options.
    if (std::strchr(user_name, ',') != nullptr)
        return caller_status::name_has_comma;
    if (real_uid == 0)
        return caller_status::ok;
    const passwd* pw = getpwuid(real_uid);
    if (pw == nullptr || pw->pw_name == nullptr)
        return caller_status::caller_unknown;
    if (std::strcmp(pw->pw_name, user_name) != 0)
        return caller_status::name_not_callers;
    return caller_status::ok;
}
