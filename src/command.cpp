// SPDX-License-Identifier: MIT
#include "command.hpp"

#include <cstring>

#include "escape.hpp"

namespace {

constexpr char safe_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

} // namespace

bool is_cifs_share(std::string_view share)
{
    return share.size() >= 2 && ((share[0] == '/' && share[1] == '/') || (share[0] == '\\' && share[1] == '\\'));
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
    // The helper prints the share in its own messages, unescaped: nothing
    // that a terminal would act on (C0 or C1 controls, bidirectional
    // overrides, broken UTF-8) may pass.
    if (!is_terminal_safe(share))
        return "share holds a control character";
    return nullptr;
}

const char* mount_name_problem(const char* name)
{
    return is_terminal_safe(name) ? nullptr : "mount name holds a control character";
}

std::string mount_options(const user_credentials& credentials, const user_account& account,
                          const std::string& options)
{
    std::string argument = std::string("-o,user=") + credentials.user;
    if (!options.empty())
        argument += "," + options;
    if (account.known)
        argument += ",uid=" + std::to_string(account.uid) + ",gid=" + std::to_string(account.gid) +
                    ",forceuid,forcegid,cruid=" + std::to_string(account.uid);
    if (!(account.known && account.uid == 0))
        argument += ",nosuid,nodev";
    return argument;
}

command build_mount_command(const char* helper, const mount_entry& entry,
                            const user_credentials& credentials, const user_account& account,
                            const std::string& options)
{
    command cmd;
    cmd.path = helper;
    cmd.arguments = {cmd.path, entry.share, ".", mount_options(credentials, account, options)};
    // Built in place: a temporary copied into the vector would leave the
    // password behind in freed memory, where nothing clears it.
    cmd.environment.reserve(2);
    cmd.environment.emplace_back(safe_path);
    std::string& passwd = cmd.environment.emplace_back("PASSWD=");
    passwd.reserve(passwd.size() + std::strlen(credentials.password));
    passwd += credentials.password;
    return cmd;
}
