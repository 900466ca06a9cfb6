// SPDX-License-Identifier: MIT
#include "plan/entry_decision.hpp"

#include <sys/wait.h>

namespace {

// An earlier entry of the run dooms this one: its helper would wait as long
// on a dead server, or fail for want of the same ticket.
bool doomed(const entry_facts& f)
{
    return f.mode == run_mode::mount &&
           (f.server_dead || (f.ticket_missing && f.plan->secret == entry_secret::ticket));
}

entry_verdict skip(entry_status status, no_password_reason reason = no_password_reason::no_file_password)
{
    return entry_verdict{false, status, reason};
}

} // namespace

bool makes_mount_point(const entry_facts& f)
{
    return f.plan->may_make && f.count_ok && !doomed(f);
}

entry_verdict judge_entry(const entry_facts& f)
{
    const entry_plan& p = *f.plan;
    const bool mounting = f.mode == run_mode::mount;
    // A share that needs the password the run lacks may still be mounted
    // from a login that had it: no word then.
    if (p.refusal && *p.refusal == entry_status::no_password && f.mount_point == mount_point_status::already_mounted)
        return skip(entry_status::mount_point_refused);
    if (p.refusal)
        return skip(*p.refusal, p.no_password);
    if (mounting && f.login_password_refused && p.secret == entry_secret::login_password &&
        f.mount_point == mount_point_status::ok)
        return skip(entry_status::no_password, no_password_reason::login_password_refused);
    // Said so whether or not its mount point stands: the run made none for
    // it.
    if (doomed(f) && (f.mount_point == mount_point_status::ok ||
                      (f.mount_point == mount_point_status::missing && p.may_make)))
        return skip(f.server_dead ? entry_status::server_timed_out : entry_status::no_ticket);
    // A logout says nothing of what is not there, nor of another's entry
    // with nothing mounted.
    if (!mounting && (f.mount_point == mount_point_status::missing ||
                      (p.not_for_user && f.mount_point == mount_point_status::not_mount_point)))
        return skip(entry_status::nothing_to_unmount);
    if (f.mount_point != mount_point_status::ok)
        return skip(entry_status::mount_point_refused);
    if (mounting && !f.count_ok)
        return skip(entry_status::too_many_mounts);
    return entry_verdict{true, entry_status::mount_point_refused, no_password_reason::no_file_password};
}

bool shows_no_ticket(const entry_plan& plan, const entry_outcome& outcome)
{
    return plan.secret == entry_secret::ticket && outcome.status == entry_status::helper_ran && outcome.no_key &&
           !(WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0);
}
