// SPDX-License-Identifier: MIT
#include "plan/run_report.hpp"

#include <algorithm>
#include <cstring>
#include <sys/wait.h>
#include <syslog.h>

#include "crd/escape.hpp"
#include "system/child_wait.hpp"

namespace {

// How much of the helper's last line a log line takes.
constexpr std::size_t helper_line_logged = 200;

std::string with_error(const char* what, int error)
{
    std::string s = what;
    if (error != 0)
        s += std::string(": ") + std::strerror(error);
    return s;
}

// Why the entry did not go as asked, or "" when it did.
std::string failure(const entry_outcome& o)
{
    switch (o.status) {
    case entry_status::share_refused:
    case entry_status::name_refused:
        return o.refusal_text;
    case entry_status::no_password:
        return no_password_text(o.no_password);
    case entry_status::credentials_refused:
        return with_error(o.refusal_text, o.error);
    case entry_status::options_refused:
        return option_error_text(o.options);
    case entry_status::too_many_mounts:
        if (o.mounts_held < 0)
            return "cannot read the mount table to count the user's mounts";
        return "the user already holds " + std::to_string(o.mounts_held) + " mounts, at most " +
               std::to_string(max_held_mounts) + " are allowed";
    case entry_status::mount_point_refused:
        return with_error(mount_point_status_text(o.check.status), o.check.error);
    case entry_status::intent_not_logged:
        return "cannot write its line to the system log";
    case entry_status::helper_ran:
        if (WIFEXITED(o.wait_status) && WEXITSTATUS(o.wait_status) != 0 && o.ticket && o.no_key)
            return "mount helper exited with status " + std::to_string(WEXITSTATUS(o.wait_status)) + ": " +
                   no_ticket_text;
        if (WIFEXITED(o.wait_status) && WEXITSTATUS(o.wait_status) != 0)
            return "mount helper exited with status " + std::to_string(WEXITSTATUS(o.wait_status));
        if (WIFSIGNALED(o.wait_status))
            return "mount helper killed by signal " + std::to_string(WTERMSIG(o.wait_status));
        return "";
    case entry_status::helper_not_started:
        return with_error("cannot start the mount helper", o.error);
    case entry_status::helper_timed_out:
        return "mount helper timed out after " + std::to_string(o.time_limit) + " s";
    case entry_status::server_timed_out:
        return "a mount helper for the same server timed out";
    case entry_status::no_ticket:
        return "no Kerberos ticket of the user's was found for an earlier share";
    case entry_status::unmounted:
    case entry_status::nothing_to_unmount:
        return "";
    case entry_status::umount_failed:
        return with_error("cannot unmount", o.error);
    }
    return "";
}

// A mount point is named only when it stands in the home directory, for
// every caller: a name that does not exist may be a password read as a
// mount name, and root's runs show their messages to the user too (the
// login module does).
std::string point_text(const mount_entry& entry, const entry_outcome& outcome)
{
    return outcome.check.exists ? escape_name(entry.mount_point) : "crd-file line " + std::to_string(entry.line_number);
}

} // namespace

std::string entry_message(const mount_entry& entry, const entry_outcome& outcome)
{
    std::string why = failure(outcome);
    // At logout a share that was never mounted is no failure: the log
    // says so, the user is told nothing.
    if (why.empty() || (outcome.status == entry_status::mount_point_refused &&
                        outcome.check.status == mount_point_status::not_mount_point))
        return "";
    // The option is text of the file, which the caller may not see; the
    // log names it.
    if (outcome.status == entry_status::options_refused)
        return "crd-file line " + std::to_string(entry.line_number) + ": " + option_refused_message + "\n";
    // The helper ran, so the mount point exists and is named.
    if (outcome.status == entry_status::helper_ran || outcome.status == entry_status::helper_not_started ||
        outcome.status == entry_status::helper_timed_out)
        return escape_name(entry.mount_point) + ": " + why + "\n";
    if (outcome.check.exists)
        return "skipped " + escape_name(entry.mount_point) + ": " + why + "\n";
    return "crd-file line " + std::to_string(entry.line_number) + ": skipped: " + why + "\n";
}

std::string run_entry_message(const mount_entry& entry, const entry_outcome& outcome, once_told& told)
{
    bool* once = nullptr;
    const char* message = nullptr;
    if (outcome.status == entry_status::no_password &&
        outcome.no_password == no_password_reason::login_without_password) {
        once = &told.no_login_password;
        message = no_login_password_message;
    } else if (outcome.status == entry_status::no_ticket) {
        once = &told.other_tickets;
        message = other_tickets_skipped_message;
    }
    if (once == nullptr)
        return entry_message(entry, outcome);
    const bool first = !*once;
    *once = true;
    return first ? message : "";
}

bool entry_is_logged(const entry_outcome& outcome)
{
    return outcome.status != entry_status::nothing_to_unmount;
}

std::string run_log_prefix(const run_parties& parties)
{
    std::string s = parties.mode == run_mode::umount ? "umount for " : "mount for ";
    // A refused name may be as long as the command line allows: the log
    // gets its start.
    constexpr std::size_t shown_max = 64;
    std::size_t size = std::strlen(parties.user);
    s += escape_name(parties.user, std::min(size, shown_max));
    if (size > shown_max)
        s += "...";
    return s + " by " + caller_text(parties.caller_name, parties.caller);
}

std::string caller_text(const char* caller_name, uid_t caller)
{
    return (caller_name != nullptr ? escape_name(caller_name) : std::string("(unknown)")) + " (uid " +
           std::to_string(caller) + ")";
}

std::string usage_log_text(const char* caller_name, uid_t caller, int argc)
{
    return "usage by " + caller_text(caller_name, caller) + ": " + std::to_string(argc > 0 ? argc - 1 : 0) +
           " arguments instead of 3";
}

std::string entry_log_text(const run_parties& parties, const mount_entry& entry, const entry_outcome& outcome)
{
    std::string s = run_log_prefix(parties) + ": share " + escape_name(entry.share) + " on " +
                    point_text(entry, outcome) + ": ";
    std::string why = failure(outcome);
    bool acted = outcome.status == entry_status::helper_ran || outcome.status == entry_status::helper_not_started ||
                 outcome.status == entry_status::helper_timed_out;
    if (outcome.made_mount_point)
        s += "mount point made; ";
    if (!why.empty())
        s += acted ? why : "skipped: " + why;
    else
        s += outcome.status == entry_status::unmounted ? unmounted_text : "mounted";
    // The helper's own reason (a wrong password, a dead server): it never
    // holds the password, which the helper gets only in its environment.
    const std::string& said = outcome.helper_last_line;
    if ((outcome.status == entry_status::helper_ran || outcome.status == entry_status::helper_timed_out) &&
        !said.empty()) {
        std::size_t shown = std::min(said.size(), helper_line_logged);
        s += ": " + escape_text(said.data(), shown) + (shown < said.size() ? "..." : "");
    }
    if (outcome.left_running)
        s += "; the helper or a process it left had not ended " + std::to_string(kill_reap_grace_seconds) +
             " s after it was killed, and is left to be reaped";
    return s;
}

std::string helper_line_message(const std::string& line)
{
    return escape_text(line.data(), line.size()) + "\n";
}

std::string intent_log_text(const run_parties& parties, const mount_entry& entry, const entry_outcome& outcome)
{
    std::string s = run_log_prefix(parties) + ": ";
    if (parties.mode == run_mode::umount)
        return s + "unmounting " + point_text(entry, outcome);
    return s + "mounting " + escape_name(entry.share) + " on " + point_text(entry, outcome);
}

int entry_log_priority(const entry_outcome& outcome)
{
    if (outcome.status == entry_status::mount_point_refused &&
        (outcome.check.status == mount_point_status::already_mounted ||
         outcome.check.status == mount_point_status::not_mount_point))
        return LOG_INFO;
    return failure(outcome).empty() ? LOG_INFO : LOG_NOTICE;
}

std::string missing_text(found_flags found)
{
    return missing_parts(found, {"no mount command entry", "no mount line", "no line for the user"}, ", ");
}
