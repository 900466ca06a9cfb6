// SPDX-License-Identifier: MIT
// What tarvik tells its caller, and the system log, about a run. Pure: the
// texts are built here and written by the entry point.
#pragma once

#include <string>
#include <sys/types.h>

#include "crd/crd_file.hpp"
#include "plan/entry_outcome.hpp"

// Who acts for whom, as every log line names it.
struct run_parties {
    run_mode mode;
    const char* user;         // the user name of the command line
    uid_t caller;             // the real user id tarvik started with
    const char* caller_name;  // from the user database, or nullptr
};

// The caller's one-line message about an entry, with its newline, or ""
// when the entry went as asked. A mount point is named only when it stands
// in the home directory, where the user can see it anyway; otherwise the
// entry is named by its crd-file line, so that no text of the file
// (another user's password read as a mount name, say) reaches them. That
// holds for root's runs too: the login module shows the user their messages.
std::string entry_message(const mount_entry& entry, const entry_outcome& outcome);

// What a run tells its caller of each entry: entry_message, except for the
// reasons that hold for every share of a kind, told once per run.
struct once_told {
    bool no_login_password = false;
    bool other_tickets = false;
};
std::string run_entry_message(const mount_entry& entry, const entry_outcome& outcome, once_told& told);

// Whether the entry has a line in the log: an unmount says nothing of what
// is not there.
bool entry_is_logged(const entry_outcome& outcome);

// What the caller is told when a ticket entry's helper found no key: the
// kernel's "Required key not available" says nothing to a user. Offline,
// a ticket cannot be got: the advice says when kinit helps.
inline constexpr char no_ticket_text[] =
    "no Kerberos ticket of the user's was found (log in with a password, or get one with kinit when the domain is "
    "reachable)";

// What the caller is told, once, of the ticket entries skipped after one
// found no ticket; the log names each.
inline constexpr char other_tickets_skipped_message[] = "the other shares that need a Kerberos ticket are skipped\n";

// What a login made without a password (a key, a ticket) is told, once,
// of the shares that need one: none of them is mounted.
inline constexpr char no_login_password_message[] =
    "the shares that need a password are mounted only at a login with a password\n";

// What the log says of a mount that was unmounted. Every unmount detaches
// (our own descriptor keeps the mount busy): tarvik(1) says what that means.
inline constexpr char unmounted_text[] = "unmounted";

// The log line of an entry's intent, written right before its action:
// "mounting SHARE on MOUNTPOINT" or "unmounting MOUNTPOINT". A run killed
// during the action leaves at least this.
std::string intent_log_text(const run_parties& parties, const mount_entry& entry, const entry_outcome& outcome);

// A line of the helper's output for the caller, escaped as all file text
// is, with its newline.
std::string helper_line_message(const std::string& line);

// The entry's log line, and its level: info for what worked, notice for
// what did not.
std::string entry_log_text(const run_parties& parties, const mount_entry& entry, const entry_outcome& outcome);
int entry_log_priority(const entry_outcome& outcome);

// "mount for USER by NAME (uid N)": the start of every line about a run.
std::string run_log_prefix(const run_parties& parties);

// "NAME (uid N)": the caller as every log line names them, the name as one
// word (a directory's may hold blanks).
std::string caller_text(const char* caller_name, uid_t caller);

// "usage by NAME (uid N): 2 arguments instead of 3": a run with the wrong
// argument count leaves a trace too.
std::string usage_log_text(const char* caller_name, uid_t caller, int argc);

// What a run that started nothing lacked, as a list ("no mount command
// entry, no line for the user").
std::string missing_text(found_flags found);
