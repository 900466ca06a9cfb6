// SPDX-License-Identifier: MIT
// Whether an entry is acted on, decided from what the runner found: the
// plan's refusal, its mount point's check, the user's mount count and what
// earlier entries of the run taught. Pure, so that every branch can be
// tried without root; the runner gathers the facts and does the rest.
#pragma once

#include "plan/entry_outcome.hpp"
#include "plan/mount_plan.hpp"

// What the run knows of one entry once its mount point was checked.
struct entry_facts {
    const entry_plan* plan = nullptr;
    run_mode mode = run_mode::mount;
    mount_point_status mount_point = mount_point_status::ok;
    bool count_ok = true;  // mounting: the user holds fewer than max_held_mounts mounts
    // Taught by earlier entries of this run (mounting):
    bool server_dead = false;             // a helper for the entry's server timed out
    bool login_password_refused = false;  // the server refused the login password
    bool ticket_missing = false;          // a ticket entry's helper found no ticket of the user's
};

struct entry_verdict {
    // The checks passed: a service account's file is checked, the intent
    // logged, and the entry mounted or unmounted.
    bool act = false;
    entry_status status = entry_status::mount_point_refused;  // unless act: why it is skipped
    no_password_reason no_password = no_password_reason::no_file_password;  // for no_password
};

// Whether a missing mount point is made before the check: never for an
// entry that an earlier one of the run already dooms, nor past the count.
bool makes_mount_point(const entry_facts& facts);

entry_verdict judge_entry(const entry_facts& facts);

// Whether an entry whose helper has run shows that the user has no ticket:
// the other ticket entries of the run would fail the same way.
bool shows_no_ticket(const entry_plan& plan, const entry_outcome& outcome);
