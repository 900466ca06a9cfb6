// SPDX-License-Identifier: MIT
#include "plan/mount_plan.hpp"

#include <algorithm>
#include <cstring>

#include "crd/entry_rules.hpp"
#include "plan/mount_point_rules.hpp"
#include "system/mountinfo.hpp"

// Decides what a run does with each crd-file entry and words the refusals. plan_mount_table()
// reads an entry's options, picks its secret with secret_of(), and then either records a refusal
// or has mount_secret_for() and build_mount_command() prepare the helper; for an unmount it only
// sets flags. The table_ functions answer questions about the whole table by the same option
// parsing, so that a caller can ask them without a plan. The plan points into the table, which
// must outlive it.
std::string plan_refusal_text(const entry_plan& p)
{
    if (!p.refusal)
        return "";
    // For options_refused and no_password the plan leaves refusal_text null, so both must be
    // sorted out before it is turned into a string.
    if (*p.refusal == entry_status::options_refused)
        return option_error_text(p.options);
    return *p.refusal == entry_status::no_password ? no_password_text(p.no_password) : p.refusal_text;
}

namespace {

mount_secret mount_secret_for(entry_secret secret, const run_secrets& secrets)
{
    mount_secret s{secrets.user, nullptr, {}, {}};
    switch (secret) {
    case entry_secret::file_password:
        // secrets.file is not null here: secret_of() answers file_password only when the file has
        // a line for the user.
        s.password = secrets.file->password;
        break;
    case entry_secret::login_password:
        // Only a view is handed on, and it becomes the command's secret_input, so the login
        // password's memory must outlive the plan.
        s.password_input = secrets.login_password;
        break;
    case entry_secret::ticket:
        s.ticket_cache = secrets.ticket_cache;
        break;
    case entry_secret::credentials_file:
        // mount.cifs takes the name from the file only without user=.
        s.user = nullptr;
        break;
    case entry_secret::none:
        break;
    }
    return s;
}

} // namespace

no_password_reason no_password_reason_of(login_password_state login)
{
    switch (login) {
    case login_password_state::none:
        return no_password_reason::login_without_password;
    case login_password_state::too_long:
        return no_password_reason::login_password_too_long;
    // A given password does not get this far from plan_mount_table(), as secret_of() would have
    // chosen it; absent leaves the missing [USERS] line as the reason.
    case login_password_state::absent:
    case login_password_state::given:
        break;
    }
    return no_password_reason::no_file_password;
}

const char* no_password_text(no_password_reason reason)
{
    switch (reason) {
    case no_password_reason::login_without_password:
        return "it needs a password, and this login was made without one";
    case no_password_reason::login_password_too_long:
        return "the login password is longer than " TARVIK_WORDS(TARVIK_PASSWORD_MAX) " bytes";
    case no_password_reason::login_password_refused:
        return "the server refused the login password for an earlier share";
    case no_password_reason::no_file_password:
        break;
    }
    return "the crd-file has no password for the user";
}

namespace {

// Whether the options of any entry, as they are read, give what wanted
// looks for. Entries whose options are refused count for nothing.
template <typename wanted_fn>
bool any_entry_options(const mount_table& table, bool administrators, wanted_fn wanted)
{
    // Entries past MAX_MOUNTS are ignored here as in the other loops over the table, so that these
    // answers cover the same entries as the plan.
    const int count = table.count < MAX_MOUNTS ? table.count : MAX_MOUNTS;
    for (int i = 0; i < count; ++i) {
        option_set set;
        option_error error;
        if (entry_option_set(table, table.entries[i], administrators, &set, &error) && wanted(set))
            return true;
    }
    return false;
}

} // namespace

bool table_has_ticket_entry(const mount_table& table, bool administrators)
{
    return any_entry_options(table, administrators, selects_ticket);
}

bool table_has_credentials_entry(const mount_table& table, bool administrators)
{
    return any_entry_options(table, administrators,
                             [](const option_set& set) { return !credentials_path(set).empty(); });
}

bool table_has_password_entry(const mount_table& table, bool administrators)
{
    return any_entry_options(table, administrators, [](const option_set& set) {
        return !selects_ticket(set) && credentials_path(set).empty();
    });
}

// Not the opposite of table_has_password_entry(): for a table whose only entry has refused
// options, both answer false. An empty table gives true.
bool table_needs_no_password(const mount_table& table, bool administrators)
{
    const int count = table.count < MAX_MOUNTS ? table.count : MAX_MOUNTS;
    for (int i = 0; i < count; ++i) {
        option_set set;
        option_error error;
        if (!entry_option_set(table, table.entries[i], administrators, &set, &error) ||
            (!selects_ticket(set) && credentials_path(set).empty()))
            return false;
    }
    return true;
}

std::vector<std::string> table_group_names(const mount_table& table, bool administrators)
{
    std::vector<std::string> names;
    any_entry_options(table, administrators, [&names](const option_set& set) {
        for (std::string& name : group_names(set)) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        }
        // The names are gathered as a side effect; answering false keeps the scan going to the
        // last entry. Entries limited to "a,b" and then "b,c" give a, b, c.
        return false;
    });
    return names;
}

bool any_mount_point_listed(const mount_table& table, std::string_view mountinfo, const char* accepted_types)
{
    const int count = table.count < MAX_MOUNTS ? table.count : MAX_MOUNTS;
    for (int i = 0; i < count; ++i) {
        if (mount_point_listed(mountinfo.data(), mountinfo.size(), accepted_types, table.entries[i].mount_point))
            return true;
    }
    return false;
}

namespace {

// Which secret an entry mounts with: a ticket when its options say so,
// else the file's password, else the login's.
entry_secret secret_of(bool ticket, bool credentials_file, const run_secrets& secrets)
{
    // The order matters: an entry with both a credentials file and a ticket option takes the file,
    // and no ticket cache is passed on. Either one also goes before a password the run happens to
    // have.
    if (credentials_file)
        return entry_secret::credentials_file;
    if (ticket)
        return entry_secret::ticket;
    if (secrets.file != nullptr)
        return entry_secret::file_password;
    if (secrets.login == login_password_state::given)
        return entry_secret::login_password;
    return entry_secret::none;
}

} // namespace

mount_plan plan_mount_table(const mount_table& table, run_mode mode, const user_account& account,
                            const user_credentials& credentials, const char* helper, bool administrators)
{
    // The login state stays absent and the mount table text empty. That text is not consulted
    // here: with secrets.file set, no entry ends up with entry_secret::none.
    run_secrets secrets{};
    secrets.user = credentials.user;
    secrets.file = &credentials;
    return plan_mount_table(table, mode, account, secrets, helper, administrators);
}

mount_plan plan_mount_table(const mount_table& table, run_mode mode, const user_account& account,
                            const run_secrets& secrets, const char* helper, bool administrators,
                            const std::vector<std::string>* user_groups)
{
    mount_plan plan{mode, account, {}};
    // A negative count gives an empty plan: the reservation below takes it as 0, and the loop does
    // not start.
    const int count = table.count < MAX_MOUNTS ? table.count : MAX_MOUNTS;
    // Reserved: a vector that grew would leave copies of the password in
    // the storage it freed.
    plan.entries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    const bool mounting = mode == run_mode::mount;
    for (int i = 0; i < count; ++i) {
        const mount_entry& entry = table.entries[i];
        entry_plan& p = plan.entries.emplace_back();
        // A pointer into the caller's table, not a copy.
        p.entry = &entry;
        p.name = nullptr;
        p.refusal_text = nullptr;
        p.may_make = false;
        p.left_alone = false;
        p.not_for_user = false;
        if (split_mount_point(entry.mount_point, &p.home, &p.name) != 0)
            p.name = nullptr;
        option_set set;
        option_error options_error;
        bool options_ok = entry_option_set(table, entry, administrators, &set, &options_error);
        // Refused options count as neither ticket nor credentials file, so such an entry is
        // treated as one that needs a password. For a mount this does not show, because
        // options_refused is tested before no_password below.
        p.secret = secret_of(options_ok && selects_ticket(set), options_ok && !credentials_path(set).empty(), secrets);
        // An unmount ends here, without refusal or helper. For example, with no [USERS] line and
        // no login password, a password entry is left alone if its mount point is not listed, and
        // taken if it is.
        if (!mounting) {
            // Unmounting needs no password; but without one, only what the
            // user holds mounted there is the run's business.
            p.left_alone = p.secret == entry_secret::none &&
                           !mount_point_listed(secrets.mountinfo.data(), secrets.mountinfo.size(),
                                               secrets.accepted_types, entry.mount_point);
            // Refused options cannot tell whom the entry is for, so it then counts as the user's.
            p.not_for_user = options_ok && !options_admit(set, secrets.user, user_groups);
            continue;
        }
        // Without a word, whatever else the entry holds: it is none of the
        // user's business.
        if (options_ok && !options_admit(set, secrets.user, user_groups)) {
            p.not_for_user = true;
            p.left_alone = true;
            continue;
        }
        p.options = options_error;
        const char* name_problem = p.name != nullptr ? mount_name_problem(p.name) : nullptr;
        // The first problem found is the one reported: share, mount name, options, then password.
        // An entry with a bad share and a forbidden option is thus share_refused, and nothing is
        // said of the option.
        p.refusal_text = share_problem(entry.share);
        if (p.refusal_text != nullptr) {
            p.refusal = entry_status::share_refused;
        } else if (name_problem != nullptr) {
            p.refusal_text = name_problem;
            p.refusal = entry_status::name_refused;
        } else if (!options_ok) {
            p.refusal = entry_status::options_refused;
        } else if (p.secret == entry_secret::none) {
            // Reached only without a [USERS] line and without a given login password. A login
            // state of none, for example, becomes login_without_password.
            p.refusal = entry_status::no_password;
            p.no_password = no_password_reason_of(secrets.login);
        }
        // A refused entry keeps may_make false and an empty helper command, so refusal must be
        // looked at before helper is used.
        if (p.refusal)
            continue;
        p.may_make = account.known && is_cifs_share(entry.share);
        if (p.secret == entry_secret::credentials_file)
            p.credentials_file = credentials_path(set);
        // A file password is copied into the command's environment here, which is why the entries
        // must not be reallocated afterwards.
        p.helper = build_mount_command(helper, entry, mount_secret_for(p.secret, secrets), account,
                                       joined_options(set));
    }
    return plan;
}
