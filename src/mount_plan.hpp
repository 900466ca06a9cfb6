// SPDX-License-Identifier: MIT
// What tarvik will do with each crd-file entry, decided from the file and
// the account alone: the share and mount-name rules, the entry's options
// and the helper's command. Nothing here touches the file system; the
// runner does the rest when it runs the plan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "account.hpp"
#include "command.hpp"
#include "entry_outcome.hpp"
#include "mount_options.hpp"
#include "mount_table.hpp"

struct entry_plan {
    const mount_entry* entry;
    // The directory that holds the mount point, and the mount point's last
    // component (inside entry->mount_point); name is nullptr for a mount
    // point without a home part.
    std::string home;
    const char* name;
    // Why the entry is refused whatever stands in the home, if it is:
    // share_refused, name_refused or options_refused.
    std::optional<entry_status> refusal;
    const char* share_problem;  // for the outcome: share_problem() or mount_name_problem()
    option_error options;       // for options_refused: which and why
    // Whether a missing mount point may be made for the user, once the
    // user's mounts are counted: never for a refused entry, never for a
    // name without an account, and never for a share that is none (a
    // user's line read as a mount line, whose "mount name" is a password
    // the caller must not see).
    bool may_make;
    command helper;  // mount mode, not refused: what to start inside the mount point
};

struct mount_plan {
    run_mode mode;
    user_account account;
    std::vector<entry_plan> entries;  // in file order
    // The helpers' environments hold the password.
    ~mount_plan();
};

// Why the plan refuses an entry, in the words of tarvik's log and of
// tarvik-check ("share holds a comma", "option \"suid\" is not allowed");
// "" when it does not.
std::string plan_refusal_text(const entry_plan& p);

// The plan of each entry of table, in order. Only a mount is checked
// against the share and mount-name rules and the options: an unmount acts
// on what the checked mount point holds.
mount_plan plan_mount_table(const mount_table& table, run_mode mode, const user_account& account,
                            const user_credentials& credentials, const char* helper, bool administrators);
