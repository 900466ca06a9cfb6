// SPDX-License-Identifier: MIT
// The mount helper's command line and environment for one entry, built
// without side effects, so that tarvik-check previews exactly what tarvik
// starts.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "account.hpp"
#include "mount_table.hpp"

// What one outside program is started with. Built from scratch: nothing of
// the caller's environment reaches a root process.
struct command {
    std::string path;
    std::vector<std::string> arguments;  // arguments[0] is the path
    std::vector<std::string> environment;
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
std::string mount_options(const user_credentials& credentials, const user_account& account,
                          const std::string& options = std::string());

// The helper runs inside the checked mount point and is given "." for it;
// the password travels in the environment, never on a command line that
// every local user can read.
command build_mount_command(const char* helper, const mount_entry& entry,
                            const user_credentials& credentials, const user_account& account,
                            const std::string& options = std::string());
