// SPDX-License-Identifier: MIT
// tarvik CRD-FILE USERNAME mount|umount
//
// Mounts or unmounts a user's CIFS shares below /home/<user>. Installed
// set-user-ID root: every input is the caller's until checked.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "build_settings.hpp"
#include "caller.hpp"
#include "caller_output.hpp"
#include "crd_file.hpp"
#include "crd_open.hpp"
#include "escape.hpp"
#include "mount_runner.hpp"
#include "run_report.hpp"
#include "signal_policy.hpp"
#include "state_dir.hpp"
#include "system_log.hpp"

namespace {

// A caller who starts us with 0, 1 or 2 closed would have the crd-file
// opened as one of them, and our messages written into it.
bool fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != fd)
            return false;
    }
    return true;
}

// For the usage line, before anything else is checked. Copied: the user
// database's own storage is overwritten by the next lookup.
std::string caller_name(uid_t caller)
{
    const passwd* pw = getpwuid(caller);
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "(unknown)";
}

// Left-out entries are each told to the caller, but only the first few are
// logged: a file of a million lines would flood the log, and a daemon that
// limits its rate would then drop the lines about what was done.
constexpr long left_out_logged = 10;

struct run_state {
    run_parties parties;
    const char* crd_path;
    long left_out = 0;
};

void report_left_out(void* context, long line_number, left_out_reason reason)
{
    auto& state = *static_cast<run_state*>(context);
    std::string text = "crd-file line " + std::to_string(line_number) + ": entry left out: " + left_out_text(reason);
    if (++state.left_out <= left_out_logged)
        log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": " + text);
    tell_caller(text + "\n");
}

// Before the action: a caller who kills us through a delegated cgroup right
// after it must still leave a trace of what was done.
void announce_entry(void* context, const mount_entry& entry, const entry_outcome& outcome)
{
    log_line(LOG_INFO, intent_log_text(static_cast<run_state*>(context)->parties, entry, outcome));
}

// The rest of the file is not read, as if it ended there: an entry or the
// user's line may be missing for no reason the file shows.
void report_read_failed(void* context, long line_number, int error)
{
    const auto& state = *static_cast<run_state*>(context);
    log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": crd-file " + escape_text(state.crd_path) +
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
    const run_parties& parties = static_cast<run_state*>(context)->parties;
    log_line(entry_log_priority(outcome), entry_log_text(parties, entry, outcome));
    tell_caller(entry_message(entry, outcome));
}

// A failure that ends the run once the crd-file is read: one log line, and
// the same line for the caller.
int stop_run(const run_state& state, const std::string& text)
{
    log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": " + text);
    tell_caller(text + "\n");
    return 1;
}

std::string with_error(const std::string& what, int error)
{
    return error != 0 ? what + ": " + std::strerror(error) : what;
}

int refuse_caller(run_state& state, const caller_identity& identity)
{
    state.parties.caller_name = identity.name.c_str();
    const char* text = caller_status_text(identity.status);
    log_line(LOG_WARNING, "refused " + run_log_prefix(state.parties) + ": " + text);
    tell_caller(std::string(text) + "\n");
    return 0;
}

// Every refusal reads the same to the caller: the log says which it was.
int refuse_crd_file(const run_state& state, const crd_open_result& opened)
{
    log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": crd-file " + escape_text(state.crd_path) + " " +
                             with_error(crd_open_status_text(opened.status), opened.error));
    tell_caller("crdfile doesn't exist\n");
    return 0;
}

found_flags read_entries(run_state& state, int* fd, mount_table& table, user_credentials& credentials)
{
    crd_source source = crd_source_from_fd(fd);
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

} // namespace

int main(int argc, char** argv)
{
    // The caller is who started us, before the process becomes root in
    // full.
    const uid_t caller = getuid();
    const gid_t caller_gid = getgid();
    // Nothing of the caller's environment is read: not even the TZ that
    // glibc would stamp our log lines with.
    clearenv();
    ignore_caller_signals();
    if (!fill_standard_descriptors())
        return 0;
    // Nothing an ordinary caller left open reaches root: closed while the
    // process is still theirs, since a close can wait for a file system of
    // theirs. Root's runs keep theirs: the login's session program hands
    // us the lock on the user's records, held until we end.
    if (caller != 0 && syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        // A kernel before 5.9.
        for (long fd = 3, open_max = sysconf(_SC_OPEN_MAX); fd < open_max; ++fd)
            close(static_cast<int>(fd));
    }

    // Static: its pages are touched only as entries fill them, where
    // memory from the heap would be cleared whole on every start.
    static mount_table table;
    if (argc != 4) {
        log_line(LOG_NOTICE, usage_log_text(caller_name(caller).c_str(), caller, argc));
        tell_caller("usage: tarvik crd-file username mount|umount \n");
        return 0;
    }
    const char* crd_path = argv[1];
    const char* user_name = argv[2];
    const run_mode mode = std::strcmp(argv[3], "umount") == 0 ? run_mode::umount : run_mode::mount;

    const caller_identity identity = identify_caller(crd_path, user_name, caller);
    // An accepted ordinary caller's database name is the one they named.
    run_state state{{mode, user_name, caller, caller == 0 ? "root" : identity.name.c_str()}, crd_path};
    if (identity.status != caller_status::ok)
        return refuse_caller(state, identity);

    crd_open_result opened = open_crd_file(crd_path, crd_reader{caller, caller_gid, tarvik_crd_file, tarvik_crd_dir});
    if (opened.status != crd_open_status::ok)
        return refuse_crd_file(state, opened);
    cleared_credentials credentials;
    found_flags found = read_entries(state, &opened.fd, table, credentials.value);
    close(opened.fd);
    if ((found & found_complete) != found_complete) {
        log_line(LOG_NOTICE, run_log_prefix(state.parties) + ": nothing to do: " + missing_text(found));
        return 1;
    }

    // An ordinary caller's account is the one they started us with; root's
    // runs ask the user database only for a run that will act.
    const user_account account = caller == 0 ? look_up_account(user_name) : identity.account;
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
    int turn_lock = -1;
    if (locking && caller != 0 && (turn_lock = lock_user_turn(tarvik_state_dir, account.uid)) < 0)
        return stop_run(state, with_error(lock_failed, errno));
    if (int error = take_root_identity())
        return stop_run(state, with_error("cannot take root's identity", error));
    int mounts_lock = -1;
    if (locking && (mounts_lock = lock_user_mounts(tarvik_state_dir, account.uid)) < 0)
        return stop_run(state, with_error(lock_failed, errno));
    // The next run of the caller's may now wait for the mounts lock as
    // root: at most one, since it holds its turn while it waits.
    if (turn_lock >= 0)
        close(turn_lock);
    const mount_plan plan = plan_mount_table(table, mode, account, credentials.value, tarvik_mount_helper,
                                             opened.administrators);
    // Each entry is checked, acted on and reported in file order.
    run_mount_plan(run_request{&plan, caller, tarvik_umount_types, announce_entry, pass_helper_line, report_entry,
                               &state, tarvik_helper_time_limit});
    if (mounts_lock >= 0)
        close(mounts_lock);
    return 1;
}
