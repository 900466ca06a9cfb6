// SPDX-License-Identifier: MIT
#include "run/tarvik_run.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crd/escape.hpp"
#include "plan/run_report.hpp"
#include "plan/ticket_cache.hpp"
#include "run/caller.hpp"
#include "run/caller_output.hpp"
#include "run/crd_open.hpp"
#include "run/mount_point.hpp"
#include "run/mount_runner.hpp"
#include "run/state_dir.hpp"
#include "system/build_settings.hpp"
#include "system/io.hpp"
#include "system/mount_view.hpp"
#include "system/path_walk.hpp"
#include "system/root_identity.hpp"
#include "system/system_log.hpp"

namespace {

// Left-out entries are each told to the caller, but only the first few are
// logged: a file of a million lines would flood the log, and a daemon that
// limits its rate would then drop the lines about what was done.
constexpr long left_out_logged = 10;

struct run_context {
    run_parties parties;
    const char* crd_path;
    long left_out = 0;
    // A login without a password, or without a ticket, is told so once,
    // not for every share.
    once_told told = {};
};

void report_left_out(void* context, long line_number, left_out_reason reason)
{
    auto& state = *static_cast<run_context*>(context);
    std::string text = "crd-file line " + std::to_string(line_number) + ": entry left out: " + left_out_text(reason);
    if (++state.left_out <= left_out_logged)
        log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": " + text);
    tell_caller(text + "\n");
}

// Before the action: a run killed during it must still leave a trace of
// what was done. An action whose line did not reach the log is not done.
bool announce_entry(void* context, const mount_entry& entry, const entry_outcome& outcome)
{
    return log_line(LOG_INFO, intent_log_text(static_cast<run_context*>(context)->parties, entry, outcome));
}

// The rest of the file is not read, as if it ended there: an entry or the
// user's line may be missing for no reason the file shows.
void report_read_failed(void* context, long line_number, int error)
{
    const auto& state = *static_cast<run_context*>(context);
    log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": crd-file " + escape_name(state.crd_path) +
                             " read failed at line " + std::to_string(line_number) + ": " + std::strerror(error));
}

// The helper's lines reach the caller escaped: it prints the share, and
// the server's words, as they are.
void pass_helper_line(void*, const std::string& line)
{
    tell_caller(helper_line_message(line));
}

// Logged first: a caller whose standard error fails must not keep an entry
// out of the log.
void report_entry(void* context, int, const mount_entry& entry, const entry_outcome& outcome)
{
    auto& state = *static_cast<run_context*>(context);
    if (!entry_is_logged(outcome))
        return;
    log_line(entry_log_priority(outcome), entry_log_text(state.parties, entry, outcome));
    tell_caller(run_entry_message(entry, outcome, state.told));
}

// A failure that ends the run once the crd-file is read: one log line, and
// the same line for the caller.
int stop_run(const run_context& state, const std::string& text)
{
    log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": " + text);
    tell_caller(text + "\n");
    return 1;
}

std::string with_error(const std::string& what, int error)
{
    return error != 0 ? what + ": " + std::strerror(error) : what;
}

int refuse_caller(run_context& state, const caller_identity& identity)
{
    state.parties.caller_name = identity.name.c_str();
    const char* text = caller_status_text(identity.status);
    log_line(LOG_WARNING, "refused " + run_log_prefix(state.parties) + ": " + text);
    tell_caller(std::string(text) + "\n");
    return 0;
}

// Every refusal reads the same to the caller: the log says which it was.
int refuse_crd_file(const run_context& state, const crd_open_result& opened)
{
    log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": crd-file " + escape_name(state.crd_path) + " " +
                             with_error(crd_open_status_text(opened.status), opened.error));
    tell_caller("crdfile doesn't exist\n");
    return 0;
}

found_flags read_entries(run_context& state, int fd, mount_table& table, user_credentials& credentials)
{
    crd_source source = crd_source_from_fd(&fd);
    crd_observer observer{report_left_out, nullptr, &state, report_read_failed};
    found_flags found = read_crd_file(source, state.parties.user, table, credentials, &observer);
    if (state.left_out > left_out_logged)
        log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": " + std::to_string(state.left_out - left_out_logged) +
                                 " more entries left out");
    return found;
}

// The relay, if there is one, ends with the run, on every way out of
// main.
struct relay_guard {
    ~relay_guard() { end_caller_output(); }
};

// The password leaves memory on every way out of main.
struct cleared_credentials {
    user_credentials value;
    ~cleared_credentials() { explicit_bzero(&value, sizeof value); }
};

// KRB5CCNAME as the caller gave it, for the helpers of ticket entries, if
// it names a cache of the user's own; else "", and the log says why
// without the value, which is the caller's text. Looked up before any lock
// is taken, and never into a file system of the user's, whose server need
// never answer. The name is handed on, not what was found: cifs.upcall
// opens it as the user, so a name changed since leads only to what the
// user may open anyway.
std::string ticket_cache_for(const run_context& state, const std::string& value, const user_account& account)
{
    if (value.empty() || !account.known)
        return "";
    ticket_cache_name name = read_ticket_cache_name(value, account.uid);
    const char* problem = name.refusal;
    if (problem == nullptr && !name.path.empty()) {
        walked_path w = walk_path(name.path, nullptr, run_mount_view());
        problem = w.problem != walk_problem::none ? walk_problem_text(w.problem)
                                                  : ticket_cache_path_problem(name, &w.st, account.uid);
    }
    if (problem == nullptr)
        return value;
    log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": KRB5CCNAME " + problem +
                             ": not handed on, the helper uses the default cache");
    return "";
}

} // namespace


std::string taken_ticket_cache_variable(const char* value)
{
    return value != nullptr && std::strlen(value) < path_field_size ? value : "";
}

int run_tarvik(const tarvik_call& call)
{
    const uid_t caller = call.caller;
    const gid_t caller_gid = call.caller_gid;
    const char* crd_path = call.crd_path;
    const char* user_name = call.user_name;
    const run_mode mode = call.mode;
    const std::string& ticket_cache_variable = call.ticket_cache_variable;
    static const login_password no_login{};
    const login_password& login = call.login != nullptr ? *call.login : no_login;
    // Static: its pages are touched only as entries fill them, where
    // memory from the heap would be cleared whole on every start.
    static mount_table table;
    // The run's own view of the mount table, shared by all its checks and
    // by no earlier run's.
    run_mount_view() = mount_view{};

    const caller_identity identity = identify_caller(crd_path, user_name, caller);
    // An accepted ordinary caller's database name is the one they named.
    run_context state{{mode, user_name, caller, caller == 0 ? "root" : identity.name.c_str()}, crd_path};
    if (identity.status != caller_status::ok)
        return refuse_caller(state, identity);

    crd_open_result opened = open_crd_file(crd_path, crd_reader{caller, caller_gid, tarvik_crd_file, tarvik_crd_dir});
    if (opened.status != crd_open_status::ok)
        return refuse_crd_file(state, opened);
    cleared_credentials credentials;
    found_flags found = read_entries(state, opened.fd.get(), table, credentials.value);
    // Closed while the process is still the caller's: the file may lie on
    // a FUSE file system of theirs, where a close waits for their server.
    opened.fd.reset();
    // Without the user's password the run still mounts what needs none
    // (ticket entries, and with the login's password the rest), and
    // unmounts what the user holds mounted; a file that has neither for
    // them leaves them alone, as it always did.
    const bool file_password = (found & have_user) != 0;
    // Read once for the run, and shared by every check of it; only where
    // an entry needs a password: a login's logout at a site of tickets
    // alone reads no table of thousands of mounts.
    const bool listing_needed =
        !file_password && mode == run_mode::umount && !table_needs_no_password(table, opened.administrators);
    std::string_view mountinfo;
    if (listing_needed && !mount_table_text(run_mount_view(), &mountinfo))
        mountinfo = {};
    const bool tickets = table_has_ticket_entry(table, opened.administrators);
    const bool without_password =
        (found & (have_mount_cmd | have_mount)) == (have_mount_cmd | have_mount) &&
        (tickets ||
         table_has_credentials_entry(table, opened.administrators) ||
         (mode == run_mode::mount && login.state != login_password_state::absent) ||
         (mode == run_mode::umount && any_mount_point_listed(table, mountinfo, tarvik_umount_types)));
    if ((found & found_complete) != found_complete && !without_password) {
        log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": nothing to do: " + missing_text(found));
        return 1;
    }

    // An ordinary caller's account is the one they started us with; root's
    // runs ask the user database only for a run that will act.
    const user_account account = caller == 0 ? look_up_account(user_name) : identity.account;
    const std::string ticket_cache =
        mode == run_mode::mount && tickets ? ticket_cache_for(state, ticket_cache_variable, account) : "";
    // The user's groups, only for a file that limits an entry to some: asked
    // of the user database before any lock is taken, so that a slow
    // directory holds none. An unmount takes every entry all the same, and
    // only keeps quiet of another's that holds nothing.
    const std::vector<std::string> group_names =
        account.known ? table_group_names(table, opened.administrators) : std::vector<std::string>();
    const bool groups_needed = !group_names.empty();
    const std::vector<std::string> groups = user_groups_among(user_name, account.gid, group_names);
    // Root in full must never wait on what the caller's descriptors lead
    // to: from here they are a relay's of the caller's own.
    const relay_guard relay;
    if (caller != 0 && geteuid() == 0) {
        if (int error = relay_caller_output(caller, caller_gid,
                                            {{&credentials.value, sizeof credentials.value}, {&table, sizeof table}}))
            return stop_run(state, with_error("cannot start the relay of messages", error));
    }
    // One run at a time mounts for a user: runs started together would
    // each count the user's mounts before any of them had mounted. An
    // ordinary caller's run first waits for its turn as the caller's
    // process, theirs to kill and within their process limit; the mounts
    // lock itself is held only by a process that is root in full, so that
    // no run the caller stops can hold up their login's.
    const bool locking = mode == run_mode::mount && account.known;
    const std::string lock_failed = std::string("cannot lock the user's mounts in ") + tarvik_state_dir;
    unique_fd turn_lock;
    if (locking && caller != 0 && (turn_lock = lock_user_turn(tarvik_state_dir, account.uid)).get() < 0)
        return stop_run(state, with_error(lock_failed, errno));
    if (int error = take_root_identity())
        return stop_run(state, with_error("cannot take root's identity", error));
    // Root's part of the run goes where no cgroup of the caller's reaches:
    // one they freeze while it holds the mounts lock would hold up every
    // login of theirs. Where it cannot, it goes on: a wait for the lock is
    // bounded, and a frozen run holds up only the caller's own runs.
    if (caller != 0 && geteuid() == 0) {
        if (int error = leave_callers_cgroup())
            log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": " +
                                     with_error("cannot leave the caller's cgroup", error == ENOENT ? 0 : error) +
                                     (error == ENOENT ? ": no cgroup v2 hierarchy of root's" : ""));
    }
    if (int error = reset_root_process())
        return stop_run(state, with_error("cannot take root's identity", error));
    unique_fd mounts_lock;
    if (locking &&
        (mounts_lock = lock_user_mounts(tarvik_state_dir, account.uid, tarvik_lock_wait_seconds)).get() < 0) {
        if (errno == EWOULDBLOCK)
            return stop_run(state, lock_failed + ": still held by another run after " +
                                       std::to_string(tarvik_lock_wait_seconds) + " s");
        return stop_run(state, with_error(lock_failed, errno));
    }
    // The next run of the caller's may now wait for the mounts lock as
    // root: at most one, since it holds its turn while it waits.
    turn_lock.reset();
    // The count of the user's mounts is kept in the lock's file, which
    // only a run holding the lock reads or writes.
    keep_count_in(run_mount_view(), mounts_lock.get());
    // Taken again: a check since may have read the table anew, which frees
    // the text taken before.
    if (listing_needed && !mount_table_text(run_mount_view(), &mountinfo))
        mountinfo = {};
    run_secrets secrets{user_name, file_password ? &credentials.value : nullptr, login.state,
                        login_password_text(login), ticket_cache, mountinfo, tarvik_umount_types};
    const mount_plan plan = plan_mount_table(table, mode, account, secrets, tarvik_mount_helper, opened.administrators,
                                             groups_needed ? &groups : nullptr);
    // Each entry is checked, acted on and reported in file order.
    run_mount_plan(run_request{&plan, caller, tarvik_umount_types, announce_entry, pass_helper_line, report_entry,
                               &state, tarvik_helper_time_limit, mounts_lock.get()});
    // Let go before the relay is waited for at the way out: the user's
    // next run, a login's among them, need not wait on this one's messages.
    // Let go for a helper left stuck too, which holds the lock's file: a
    // helper the kernel keeps for ever must not hold up the user's logins.
    keep_count_in(run_mount_view(), -1);
    if (mounts_lock.get() >= 0)
        flock(mounts_lock.get(), LOCK_UN);
    mounts_lock.reset();
    return 1;
}
