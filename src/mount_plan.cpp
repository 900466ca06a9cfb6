// SPDX-License-Identifier: MIT
#include "mount_plan.hpp"

#include <cstring>

#include "entry_rules.hpp"

// Turns a mount table into a plan held in memory, which run_mount_plan later carries out. Each
// entry gets its home and name split; in mount mode it then gets either a refusal or a helper
// command. plan_refusal_text words the refusal, and the destructor overwrites the helpers'
// environment strings.
mount_plan::~mount_plan()
{
    for (entry_plan& p : entries) {
        for (std::string& e : p.helper.environment)
            explicit_bzero(e.data(), e.size());
    }
}

std::string plan_refusal_text(const entry_plan& p)
{
    if (!p.refusal)
        return "";
    return *p.refusal == entry_status::options_refused ? option_error_text(p.options) : p.share_problem;
}

mount_plan plan_mount_table(const mount_table& table, run_mode mode, const user_account& account,
                            const user_credentials& credentials, const char* helper, bool administrators)
{
    mount_plan plan{mode, account, {}};
    const int count = table.count < MAX_MOUNTS ? table.count : MAX_MOUNTS;
    // Reserved: a vector that grew would leave copies of the password in
    // the storage it freed.
    plan.entries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    const bool mounting = mode == run_mode::mount;
    for (int i = 0; i < count; ++i) {
        const mount_entry& entry = table.entries[i];
        entry_plan& p = plan.entries.emplace_back();
        // Both this pointer and p.name point into table, so the table must outlive the plan.
        p.entry = &entry;
        p.name = nullptr;
        p.share_problem = nullptr;
        p.may_make = false;
        // "/home/ann/data" gives "/home/ann" and "data"; "/data" fails. A null name sets no
        // refusal here: the runner reports home_unusable.
        if (split_mount_point(entry.mount_point, &p.home, &p.name) != 0)
            p.name = nullptr;
        if (!mounting)
            continue;
        std::string options;
        const char* name_problem = p.name != nullptr ? mount_name_problem(p.name) : nullptr;
        p.share_problem = share_problem(entry.share);
        bool options_ok = entry_options(table, entry, administrators, &options, &p.options);
        // The first problem wins: share, then name, then options.
        if (p.share_problem != nullptr) {
            p.refusal = entry_status::share_refused;
        } else if (name_problem != nullptr) {
            // plan_refusal_text reads this field for name refusals too.
            p.share_problem = name_problem;
            p.refusal = entry_status::name_refused;
        } else if (!options_ok) {
            p.refusal = entry_status::options_refused;
        }
        if (p.refusal)
            continue;
        p.may_make = account.known && is_cifs_share(entry.share);
        p.helper = build_mount_command(helper, entry, credentials, account, options);
    }
    return plan;
}
