// SPDX-License-Identifier: MIT
#include "command.hpp"

#include <cstring>
#include <pwd.h>

namespace {

constexpr char safe_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

} // namespace

user_account look_up_account(const char* user_name)
{
    const passwd* pw = getpwnam(user_name);
    if (pw == nullptr)
        return user_account{false, 0, 0};
    return user_account{true, pw->pw_uid, pw->pw_gid};
}

const char* share_problem(const char* share)
{
    // The helper would read such a share as an option of its own.
    if (share[0] == '-')
        return "share begins with \"-\"";
    // The helper copies the share into the mount options: a comma would
    // add options of the file's choosing (uid=0, sec=krb5, ip=...).
    if (std::strchr(share, ',') != nullptr)
        return "share holds a comma";
    for (const char* p = share; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f)
            return "share holds a control character";
    }
    return nullptr;
}

std::string mount_options(const user_credentials& credentials, const user_account& account)
{
    std::string options = std::string("-o,user=") + credentials.user;
    if (account.known)
        options += ",uid=" + std::to_string(account.uid) + ",gid=" + std::to_string(account.gid);
    if (!(account.known && account.uid == 0))
        options += ",nosuid,nodev";
    return options;
}

command build_mount_command(const char* helper, const mount_entry& entry,
                            const user_credentials& credentials, const user_account& account)
{
    command cmd;
    cmd.path = helper;
    cmd.arguments = {cmd.path, entry.share, ".", mount_options(credentials, account)};
    cmd.environment = {safe_path, std::string("PASSWD=") + credentials.password};
    return cmd;
}
