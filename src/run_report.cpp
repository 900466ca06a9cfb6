// SPDX-License-Identifier: MIT
#include "run_report.hpp"

#include <algorithm>
#include <cstring>
#include <sys/wait.h>
#include <syslog.h>

#include "escape.hpp"

namespace {

// Turns the outcome of one entry into the text for the caller, the text for the log and the log's
// priority. All three rest on failure(), which gives the reason an entry went wrong or an empty
// string, and the empty string is what they take as success. The caller's message and the log line
// differ in when they name the mount point and when they say "skipped". The run's prefix and the
// list of what the crd-file lacks are built here too.
const char* refusal_reason(mount_point_status status)
{
    switch (status) {
    case mount_point_status::bad_path:
        return "not a directory directly below a home directory";
    case mount_point_status::home_unusable:
        return "cannot open the home directory";
    case mount_point_status::missing:
        return "no such directory";
    case mount_point_status::unusable:
        return "cannot open";
    case mount_point_status::symbolic_link:
        return "is a symbolic link";
    case mount_point_status::not_directory:
        return "not a directory";
    case mount_point_status::not_owned:
        return "not owned by the caller";
    case mount_point_status::already_mounted:
        return "already mounted";
    case mount_point_status::not_mount_point:
        return "not a mount point";
    case mount_point_status::not_accepted_type:
        return "not a CIFS mount";
    case mount_point_status::mount_root_unknown:
        return "cannot tell what is mounted there";
    case mount_point_status::ok:
        break;
    }
    return "refused";
}

std::string with_error(const char* what, int error)
{
    std::string s = what;
    // An error of 0 means there is no system error to tell, so the text stands alone; with EACCES,
    // "cannot open" becomes "cannot open: Permission denied".
    if (error != 0)
        s += std::string(": ") + std::strerror(error);
    return s;
}

// Why the entry did not go as asked, or "" when it did.
std::string failure(const entry_outcome& o)
{
    // A new status that means failure needs its own case here: one that falls through to the empty
    // string is reported as done.
    switch (o.status) {
    case entry_status::share_refused:
        return o.share_problem;
    case entry_status::mount_point_refused:
        return with_error(refusal_reason(o.check.status), o.check.error);
    case entry_status::helper_ran:
        // The status is the raw one from wait, so the macros must unpack it: exit code 32 is held
        // as 8192. Exit code 0 matches neither test and ends at the empty string.
        if (WIFEXITED(o.wait_status) && WEXITSTATUS(o.wait_status) != 0)
            return "mount helper exited with status " + std::to_string(WEXITSTATUS(o.wait_status));
        if (WIFSIGNALED(o.wait_status))
            return "mount helper killed by signal " + std::to_string(WTERMSIG(o.wait_status));
        return "";
    case entry_status::helper_not_started:
        return with_error("cannot start the mount helper", o.error);
    case entry_status::unmounted:
        return "";
    case entry_status::umount_failed:
        return o.error == EBUSY ? std::string("busy") : with_error("cannot unmount", o.error);
    case entry_status::no_root_identity:
        return with_error("cannot take root's identity", o.error);
    }
    return "";
}

bool named(const run_parties& parties, const entry_outcome& outcome)
{
    // Root is told the name in every case, another caller only when the check found that the mount
    // point exists.
    return parties.caller == 0 || outcome.check.exists;
}

} // namespace

std::string entry_message(const run_parties& parties, const mount_entry& entry, const entry_outcome& outcome)
{
    std::string why = failure(outcome);
    if (why.empty())
        return "";
    // The helper ran, so the mount point exists and is named.
    if (outcome.status == entry_status::helper_ran || outcome.status == entry_status::helper_not_started)
        return escape_text(entry.mount_point) + ": " + why + "\n";
    if (named(parties, outcome))
        return "skipped " + escape_text(entry.mount_point) + ": " + why + "\n";
    // The line number lets the caller find the entry without the name being repeated to them.
    return "crd-file line " + std::to_string(entry.line_number) + ": skipped: " + why + "\n";
}

std::string run_log_prefix(const run_parties& parties)
{
    std::string s = parties.mode == run_mode::umount ? "umount for " : "mount for ";
    // A refused name may be as long as the command line allows: the log
    // gets its start.
    constexpr std::size_t shown_max = 64;
    // Counted in bytes before escaping: a name of 64 bytes is shown whole, one of 70 as its first
    // 64 and "...".
    std::size_t size = std::strlen(parties.user);
    s += escape_text(parties.user, std::min(size, shown_max));
    if (size > shown_max)
        s += "...";
    s += " by ";
    s += parties.caller_name != nullptr ? escape_text(parties.caller_name) : std::string("(unknown)");
    s += " (uid " + std::to_string(parties.caller) + ")";
    return s;
}

std::string entry_log_text(const run_parties& parties, const mount_entry& entry, const entry_outcome& outcome)
{
    // The log keeps to the caller's naming rule even for root's runs: a
    // mount point that does not exist may be a password read as a name.
    std::string point = outcome.check.exists ? escape_text(entry.mount_point)
                                             : "crd-file line " + std::to_string(entry.line_number);
    std::string s = run_log_prefix(parties) + ": share " + escape_text(entry.share) + " on " + point + ": ";
    std::string why = failure(outcome);
    // A helper that ran and failed did act on the entry, so its reason goes without "skipped".
    if (!why.empty())
        return s + (outcome.status == entry_status::helper_ran ? why : "skipped: " + why);
    return s + (outcome.status == entry_status::unmounted ? "unmounted" : "mounted");
}

int entry_log_priority(const entry_outcome& outcome)
{
    // Tested before failure(), which has a reason for this case too and would raise it to a
    // notice.
    if (outcome.status == entry_status::mount_point_refused &&
        outcome.check.status == mount_point_status::already_mounted)
        return LOG_INFO;
    return failure(outcome).empty() ? LOG_INFO : LOG_NOTICE;
}

std::string missing_text(found_flags found)
{
    std::string s;
    if ((found & have_mount_cmd) == 0)
        s += ", no mount command entry";
    if ((found & have_mount) == 0)
        s += ", no mount line";
    if ((found & have_user) == 0)
        s += ", no line for the user";
    // Each part starts with ", ", so the first two characters go: with only the mount command
    // found, the result is "no mount line, no line for the user". The empty case is kept apart
    // because substr(2) throws on an empty string.
    return s.empty() ? s : s.substr(2);
}
