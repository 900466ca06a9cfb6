// SPDX-License-Identifier: MIT
#include "plan/command.hpp"

#include <cstring>

#include "system/safe_path.hpp"

// Turns one crd-file entry and its secret into the arguments and environment that a mount helper
// is started with. build_mount_command() takes its single option argument from
// helper_option_argument() and adds at most one secret variable. The destructor overwrites each
// environment string, since one may hold a password.
command::~command()
{
    for (std::string& e : environment)
        explicit_bzero(e.data(), e.size());
}

std::string helper_option_argument(const char* user, const user_account& account, const std::string& options)
{
    // User "ann", options "ro" and account 1000:1000 give
    // "-o,user=ann,ro,uid=1000,gid=1000,forceuid,forcegid,cruid=1000,nosuid,nodev".
    std::string argument = user != nullptr ? std::string("-o,user=") + user : std::string("-o");
    if (!options.empty())
        argument += "," + options;
    if (account.known)
        argument += ",uid=" + std::to_string(account.uid) + ",gid=" + std::to_string(account.gid) +
                    ",forceuid,forcegid,cruid=" + std::to_string(account.uid);
    // A name without an account is treated like any user but root.
    if (!(account.known && account.uid == 0))
        argument += ",nosuid,nodev";
    return argument;
}

command build_mount_command(const char* helper, const mount_entry& entry, const mount_secret& secret,
                            const user_account& account, const std::string& options)
{
    command cmd;
    cmd.path = helper;
    cmd.arguments = {cmd.path, entry.share, ".", helper_option_argument(secret.user, account, options)};
    // Built in place: a temporary copied into the vector would leave the
    // password behind in freed memory, where nothing clears it.
    cmd.environment.reserve(2);
    cmd.environment.emplace_back(safe_path_variable);
    // The first secret present wins: password, then pipe, then ticket cache. With none, the helper
    // gets only its path variable.
    if (secret.password != nullptr) {
        std::string& passwd = cmd.environment.emplace_back("PASSWD=");
        passwd.reserve(passwd.size() + std::strlen(secret.password));
        passwd += secret.password;
    } else if (!secret.password_input.empty()) {
        cmd.environment.emplace_back("PASSWD_FD=" + std::to_string(secret_descriptor));
        cmd.secret_input = secret.password_input;
    } else if (!secret.ticket_cache.empty()) {
        cmd.environment.emplace_back("KRB5CCNAME=" + std::string(secret.ticket_cache));
    }
    return cmd;
}
