// SPDX-License-Identifier: MIT
// Whether the runner acts on an entry, from the facts it found: every
// branch without root.
#include <gtest/gtest.h>

#include "plan/entry_decision.hpp"

namespace {

using mps = mount_point_status;

// A plan holds a command, which is never copied: made in place.
void plan_of(entry_plan& p, entry_secret secret, std::optional<entry_status> refusal = std::nullopt,
             bool may_make = true, bool not_for_user = false)
{
    // All four fields are set on each call, but not the no_password reason; a test that needs
    // another reason sets it after this call.
    p.secret = secret;
    p.refusal = refusal;
    // A refusal overrides the argument: plan_of(no_secret, none, no_password) leaves may_make at
    // its default true, yet the plan ends up with may_make false.
    p.may_make = may_make && !refusal;
    p.not_for_user = not_for_user;
}

// Each row is judged on its own, and many rows set two facts at once to pin down which one wins.
// An entry without a password is refused as no_password on a good mount point, but as
// mount_point_refused when something is already mounted there. A dead server wins over a missing
// mount point, but not over one that is no directory.
TEST(judge_entry, each_fact_decides_in_its_turn)
{
    // The rows below point at these plans, so they must stay in scope until the loop has ended.
    entry_plan password{}, login{}, ticket{}, unmakeable{}, no_secret{}, refused_share{}, too_long{}, others{};
    plan_of(password, entry_secret::file_password);
    plan_of(login, entry_secret::login_password);
    plan_of(ticket, entry_secret::ticket);
    // No refusal here, only may_make false: this separates a missing mount point the run could
    // have made (server_timed_out) from one it may not make (mount_point_refused).
    plan_of(unmakeable, entry_secret::file_password, std::nullopt, false);
    plan_of(no_secret, entry_secret::none, entry_status::no_password);
    plan_of(refused_share, entry_secret::file_password, entry_status::share_refused);
    plan_of(too_long, entry_secret::none, entry_status::no_password);
    // Set after plan_of, which leaves the reason alone. The row for this plan expects the verdict
    // to carry the reason on unchanged.
    too_long.no_password = no_password_reason::login_password_too_long;
    // Differs from password only in not_for_user. When unmounting something that is not a mount
    // point, that alone turns mount_point_refused into nothing_to_unmount.
    plan_of(others, entry_secret::file_password, std::nullopt, true, true);

    struct fact_case {
        const char* name;
        // A pointer, since a plan cannot be copied into the row.
        const entry_plan* plan;
        run_mode mode;
        mps mount_point;
        // The rows fill these by position. The first is good when true, the other three are bad
        // when true, so "true, false, false, false" is the case with no trouble.
        bool count_ok, server_dead, login_refused, ticket_missing;
        bool act;
        entry_status status;  // unless act
        // Compared in each refusing row, also where the status has nothing to do with passwords.
        no_password_reason reason;
        // Looked at in mount rows only; the unmount rows fill it with true, which is not checked.
        // It is not the same as act: a login password refused before still expects true here
        // although the entry is refused.
        bool makes;  // a missing mount point is made first
    };
    const auto mount = run_mode::mount;
    const auto umount = run_mode::umount;
    // Stands for two things in the rows: a refusal that is not about a password, and the plain
    // case of a plan without one.
    const auto none = no_password_reason::no_file_password;
    const fact_case cases[] = {
        {"goes ahead", &password, mount, mps::ok, true, false, false, false, true, {}, none, true},
        {"the plan refused the share", &refused_share, mount, mps::ok, true, false, false, false, false,
         entry_status::share_refused, none, false},
        {"no password", &no_secret, mount, mps::ok, true, false, false, false, false, entry_status::no_password, none,
         false},
        {"the login password too long", &too_long, mount, mps::ok, true, false, false, false, false,
         entry_status::no_password, no_password_reason::login_password_too_long, false},
        // A login that had the password mounted it: said as such.
        {"no password, already mounted", &no_secret, mount, mps::already_mounted, true, false, false, false, false,
         entry_status::mount_point_refused, none, false},
        {"the login password refused before", &login, mount, mps::ok, true, false, true, false, false,
         entry_status::no_password, no_password_reason::login_password_refused, true},
        {"the login password refused, not for a file's password", &password, mount, mps::ok, true, false, true, false,
         true, {}, none, true},
        {"the mount point refused", &password, mount, mps::symbolic_link, true, false, false, false, false,
         entry_status::mount_point_refused, none, true},
        {"its server is dead", &password, mount, mps::ok, true, true, false, false, false,
         entry_status::server_timed_out, none, false},
        // The run made no mount point for it: the server is still the reason.
        {"its server is dead, no mount point", &password, mount, mps::missing, true, true, false, false, false,
         entry_status::server_timed_out, none, false},
        {"its server is dead, a mount point that is no directory", &password, mount, mps::not_directory, true, true,
         false, false, false, entry_status::mount_point_refused, none, false},
        {"its server is dead, a mount point the run may not make", &unmakeable, mount, mps::missing, true, true, false,
         false, false, entry_status::mount_point_refused, none, false},
        {"no ticket before", &ticket, mount, mps::ok, true, false, false, true, false, entry_status::no_ticket, none,
         false},
        {"no ticket before, no mount point", &ticket, mount, mps::missing, true, false, false, true, false,
         entry_status::no_ticket, none, false},
        {"no ticket before, a password entry", &password, mount, mps::ok, true, false, false, true, true, {}, none,
         true},
        {"no ticket before, already mounted", &ticket, mount, mps::already_mounted, true, false, false, true, false,
         entry_status::mount_point_refused, none, false},
        {"too many mounts", &password, mount, mps::ok, false, false, false, false, false,
         entry_status::too_many_mounts, none, false},
        {"unmounting", &password, umount, mps::ok, true, false, false, false, true, {}, none, true},
        {"unmounting, nothing there", &password, umount, mps::missing, true, false, false, false, false,
         entry_status::nothing_to_unmount, none, true},
        {"unmounting, not mounted", &password, umount, mps::not_mount_point, true, false, false, false, false,
         entry_status::mount_point_refused, none, true},
        {"unmounting another's entry, not mounted", &others, umount, mps::not_mount_point, true, false, false, false,
         false, entry_status::nothing_to_unmount, none, true},
        // Whoever it is for now: what is mounted goes.
        {"unmounting another's entry, mounted", &others, umount, mps::ok, true, false, false, false, true, {}, none,
         true},
        {"unmounting another's entry, another type", &others, umount, mps::not_accepted_type, true, false, false,
         false, false, entry_status::mount_point_refused, none, true},
        // What earlier mounts taught is no unmount's business.
        {"unmounting, a dead server", &password, umount, mps::ok, true, true, false, true, true, {}, none, true},
    };
    for (const fact_case& c : cases) {
        // Names the row in a failure message, as the expectations below are shared by all rows.
        SCOPED_TRACE(c.name);
        entry_facts f;
        f.plan = c.plan;
        f.mode = c.mode;
        f.mount_point = c.mount_point;
        f.count_ok = c.count_ok;
        f.server_dead = c.server_dead;
        f.login_password_refused = c.login_refused;
        f.ticket_missing = c.ticket_missing;
        const entry_verdict v = judge_entry(f);
        EXPECT_EQ(v.act, c.act);
        // A row that acts has {} as its status, a mere filler, so status and reason are compared
        // only on a refusal.
        if (!c.act) {
            EXPECT_EQ(v.status, c.status);
            EXPECT_EQ(v.no_password, c.reason);
        }
        if (c.mode == mount) {
            // With too many mounts nothing may be made, whatever the row says in makes.
            EXPECT_EQ(makes_mount_point(f), c.makes && c.count_ok);
        }
    }
}

// One outcome answers true; each of the other three calls changes a single fact from it, so each
// condition is shown to be needed by itself.
TEST(shows_no_ticket, only_a_ticket_entrys_failed_helper_without_a_key)
{
    entry_plan ticket{}, password{};
    plan_of(ticket, entry_secret::ticket);
    plan_of(password, entry_secret::file_password);
    entry_outcome failed;
    failed.status = entry_status::helper_ran;
    // A wait status keeps the exit code in its second byte: 32 << 8 is 8192, a normal exit with
    // code 32.
    failed.wait_status = 32 << 8;
    failed.no_key = true;
    EXPECT_TRUE(shows_no_ticket(ticket, failed));
    EXPECT_FALSE(shows_no_ticket(password, failed));
    // Copied with no_key still true, so only the exit code 0 can make the answer false.
    entry_outcome mounted = failed;
    mounted.wait_status = 0;
    EXPECT_FALSE(shows_no_ticket(ticket, mounted));
    // Copied from failed, not from mounted, so the failing wait status stays and no_key alone
    // differs.
    entry_outcome other = failed;
    other.no_key = false;
    EXPECT_FALSE(shows_no_ticket(ticket, other));
}

} // namespace
