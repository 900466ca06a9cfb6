// SPDX-License-Identifier: MIT
// What tarvik will do with each crd-file entry, decided from the file and
// the account alone: the share and mount-name rules, the entry's options
// and the helper's command. Nothing here touches the file system; the
// runner does the rest when it runs the plan.
#pragma once

#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "crd/mount_options.hpp"
#include "crd/mount_table.hpp"
#include "plan/command.hpp"
#include "plan/entry_outcome.hpp"
#include "system/account.hpp"

// Where an entry's secret comes from.
enum class entry_secret {
    file_password,   // the user's [USERS] line: PASSWD in the helper's environment
    login_password,  // the password this login was made with: PASSWD_FD, through a pipe
    ticket,          // sec=krb5 or krb5i: the user's own Kerberos ticket, and no password at all
    // credentials=: a service account's file, from which mount.cifs reads
    // the user name, the password and the domain; tarvik gives neither
    // user= nor a password.
    credentials_file,
    none,            // it needs a password, and the run has none for the user
};

// The password of the login that started the run, as its session program
// handed it over; only a root caller can hand one.
enum class login_password_state {
    absent,    // no login password at all: a direct run, or a login without the option
    none,      // the login carries none (a key or ticket login, systemd's user manager)
    given,
    too_long,  // longer than a password field holds
};

// What the run has to mount with, besides the entries' own options.
struct run_secrets {
    const char* user;                // the user name the run is for
    const user_credentials* file;    // the user's acceptable [USERS] line, or nullptr
    login_password_state login = login_password_state::absent;
    std::string_view login_password;  // when given
    // KRB5CCNAME for the helpers of ticket entries, once found to name a
    // cache of the user's own; "" leaves the default cache.
    std::string ticket_cache;
    // Unmount mode without a password: the text of our mount table, whose
    // listed mount points tell which password entries the user holds
    // mounted (a login with its password mounted them); and the types that
    // count.
    std::string_view mountinfo;
    const char* accepted_types = "";
};

// Why the run has no password for an entry that needs one, by what the
// login handed over.
no_password_reason no_password_reason_of(login_password_state login);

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
    const char* refusal_text;  // for the outcome: share_problem() or mount_name_problem()
    no_password_reason no_password = no_password_reason::no_file_password;  // for no_password
    option_error options;       // for options_refused: which and why
    // Whether a missing mount point may be made for the user, once the
    // user's mounts are counted: never for a refused entry, never for a
    // name without an account, and never for a share that is none (a
    // user's line read as a mount line, whose "mount name" is a password
    // the caller must not see).
    bool may_make;
    entry_secret secret;
    // Unmount mode: an entry that needs a password the run lacks, and whose
    // mount point holds no mount of an accepted type: left alone without a
    // word, as a file without the user's line always was. Mount mode: an
    // entry not for the user (not_for_user).
    bool left_alone;
    // x-tarvik.users= or x-tarvik.groups= leave the user out. An unmount
    // still takes the entry, so that a membership changed since the login
    // leaves no mount behind, but says nothing of it when nothing is there.
    bool not_for_user;
    command helper;  // mount mode, not refused: what to start inside the mount point
    std::string credentials_file;  // of a credentials_file entry: checked right before its mount
};

struct mount_plan {
    run_mode mode;
    user_account account;
    std::vector<entry_plan> entries;  // in file order; each helper's command clears its password
};

// Why the plan refuses an entry, in the words of tarvik's log and of
// tarvik-check ("share holds a comma", "option \"suid\" is not allowed");
// "" when it does not.
std::string plan_refusal_text(const entry_plan& p);

// The plan of each entry of table, in order. Only a mount is checked
// against the share and mount-name rules and the options: an unmount acts
// on what the checked mount point holds.
// user_groups: those of table_group_names() the user is a member of
// (nullptr: not looked up), for x-tarvik.groups=.
mount_plan plan_mount_table(const mount_table& table, run_mode mode, const user_account& account,
                            const run_secrets& secrets, const char* helper, bool administrators,
                            const std::vector<std::string>* user_groups = nullptr);
// With the user's [USERS] line, and nothing else.
mount_plan plan_mount_table(const mount_table& table, run_mode mode, const user_account& account,
                            const user_credentials& credentials, const char* helper, bool administrators);

// Whether an entry of the table mounts with a ticket, so that the run has
// something to do without a password. Entries whose options are refused
// count as needing one.
bool table_has_ticket_entry(const mount_table& table, bool administrators);

// The groups that entries of the table are limited to (x-tarvik.groups=),
// each once, in file order: the only groups of the user's that a mount
// asks the user database about. Entries whose options are refused name
// none.
std::vector<std::string> table_group_names(const mount_table& table, bool administrators);

// Whether an entry of the table mounts with a service account's
// credentials file, so that the run has something to do without the
// user's password.
bool table_has_credentials_entry(const mount_table& table, bool administrators);

// Whether an entry of the table needs a password: the user's [USERS] line,
// or the login's.
bool table_has_password_entry(const mount_table& table, bool administrators);
// Whether every entry mounts without a password: with a ticket or a
// credentials file, its options sound. An unmount without the user's
// password then needs no mount table to tell which entries they hold.
bool table_needs_no_password(const mount_table& table, bool administrators);

// Whether the mount point of any entry of the table holds a mount of an
// accepted type, by the text of our mount table.
bool any_mount_point_listed(const mount_table& table, std::string_view mountinfo, const char* accepted_types);

