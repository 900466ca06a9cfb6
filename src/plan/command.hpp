// SPDX-License-Identifier: MIT
// The mount helper's command line and environment for one entry, built
// without side effects, so that tarvik-check previews exactly what tarvik
// starts.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "crd/mount_table.hpp"
#include "system/account.hpp"

// What one outside program is started with. Built from scratch: nothing of
// the caller's environment reaches a root process.
struct command {
    std::string path;
    std::vector<std::string> arguments;  // arguments[0] is the path
    std::vector<std::string> environment;
    // Written into a pipe that the program reads as descriptor
    // secret_descriptor, "" for none: a password that must not stand in
    // its environment either. A view of the run's own copy (the login
    // password's locked memory), never copied into memory that is not.
    std::string_view secret_input;
    // Moved, never copied in passing: a copy would leave the password in
    // storage that nothing clears.
    command() = default;
    command(command&&) = default;
    command& operator=(command&&) = default;
    command(const command&) = delete;
    command& operator=(const command&) = delete;
    ~command();
};

// Where the helper finds secret_input: PASSWD_FD names it.
constexpr int secret_descriptor = 3;
// Where a mounting run's helper holds the user's mounts lock: a run killed
// while its helper works leaves the lock held until the helper ends, so
// that the next run counts what it mounted.
constexpr int mounts_lock_descriptor = 4;

// What an entry mounts with, besides its options.
// The only variables a helper gets: PATH and at most one secret, as
// build_mount_command() puts them. pam_tarvik(8) lists them.
inline constexpr const char* helper_variables[] = {"PATH", "PASSWD", "PASSWD_FD", "KRB5CCNAME"};

struct mount_secret {
    const char* user;                    // for user=; nullptr for none
    const char* password;                // PASSWD in the environment, or nullptr
    std::string_view password_input;     // or given on a pipe as PASSWD_FD
    std::string_view ticket_cache;       // KRB5CCNAME, or "" for the default cache
};

// "-o,user=<user>,OPTIONS,uid=<uid>,gid=<gid>,forceuid,forcegid,cruid=<uid>,
// nosuid,nodev", one argument: the user, then the crd-file's validated
// options (see mount_options.hpp; "" for none), then what tarvik forces.
// mount.cifs keeps the last uid=, gid=, cruid= and user=, and the last of
// nosuid/suid and nodev/dev, so ours come last. The mounted files belong to
// the user, also when a server with Unix extensions sends owners of its
// own (forceuid, forcegid); a mount for anyone but root gets nosuid,nodev,
// so that a share of the user's own server cannot bring set-user-ID
// programs or device nodes, whoever starts tarvik. cruid= makes cifs.upcall
// use the user's own Kerberos tickets: it would take the helper's real
// uid, root's, and a server of the user's could then ask for root's. uid=,
// gid=, forceuid, forcegid and cruid= are left out for a name without an
// account.
// A service account's entry gets no user=: mount.cifs then reads the name
// from its credentials file.
std::string helper_option_argument(const char* user, const user_account& account, const std::string& options = std::string());
inline std::string helper_option_argument(const user_credentials& credentials, const user_account& account,
                                 const std::string& options = std::string())
{
    return helper_option_argument(credentials.user, account, options);
}

// The helper runs inside the checked mount point and is given "." for it;
// the password travels in the environment or on a pipe, never on a command
// line that every local user can read. A ticket entry gets no password at
// all: mount.cifs would send one along with sec=krb5.
command build_mount_command(const char* helper, const mount_entry& entry, const mount_secret& secret,
                            const user_account& account, const std::string& options = std::string());
inline command build_mount_command(const char* helper, const mount_entry& entry,
                                   const user_credentials& credentials, const user_account& account,
                                   const std::string& options = std::string())
{
    return build_mount_command(helper, entry, mount_secret{credentials.user, credentials.password, {}, {}}, account,
                               options);
}
