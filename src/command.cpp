// SPDX-License-Identifier: MIT
#include "command.hpp"

#include <cstring>

namespace {

// Puts together the helper's arguments and its environment of exactly two entries, this fixed PATH
// and the password, and starts nothing itself.
constexpr char safe_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

} // namespace

std::string mount_options(const user_credentials& credentials, const user_account& account,
                          const std::string& options)
{
    // For user ann, options "vers=3.0", uid 1000 and gid 100:
    // "-o,user=ann,vers=3.0,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev".
    std::string argument = std::string("-o,user=") + credentials.user;
    if (!options.empty())
        argument += "," + options;
    if (account.known)
        argument += ",uid=" + std::to_string(account.uid) + ",gid=" + std::to_string(account.gid) +
                    ",forceuid,forcegid,cruid=" + std::to_string(account.uid);
    // A name without an account is not taken for root, although its uid field is 0.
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
    // Sized for the whole entry first, so that appending the password does not reallocate.
    passwd.reserve(passwd.size() + std::strlen(credentials.password));
    passwd += credentials.password;
    return cmd;
}
