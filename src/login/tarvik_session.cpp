// SPDX-License-Identifier: MIT
// tarvik-session open|close USER TOKEN PID
// tarvik-session heal
//
// Keeps the records of a user's open login sessions, and does tarvik's run
// for the user when a session opens, and when the last one in this mount
// namespace ends. Started only by the PAM module, as root in full, with a
// clean environment and signals, standard input from /dev/null and the
// module's pipe on standard output and error (TARVIK_SESSION_OUTPUT_FD=N
// names it, which we put there). PID is the PAM application
// whose session this is. At open, TARVIK_LOGIN_PASSWORD_FD=N may name the
// read end of the module's pipe holding the login password: read at once,
// for the user's own run only. "heal", from the system's timer as root,
// heals every user's ended sessions as a login heals the others'.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "login/login_settings.hpp"
#include "login/session_records.hpp"
#include "run/state_dir.hpp"
#include "run/tarvik_run.hpp"
#include "system/build_settings.hpp"
#include "system/child_wait.hpp"
#include "system/io.hpp"
#include "system/program_start.hpp"
#include "system/root_identity.hpp"
#include "system/safe_path.hpp"
#include "system/signal_policy.hpp"
#include "system/system_log.hpp"
#include "system/unique_fd.hpp"

namespace {

// When the other users' records were last healed: its time of change. The
// name begins with "." as no user's records can.
constexpr char heal_stamp[] = ".heal";

void say(const std::string& text)
{
    std::string line = text + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        // The login may have stopped listening; the log has it.
    }
}

// Said to the user and logged: the session's records or shares are not
// what they should be.
void refuse(const std::string& text)
{
    log_line(LOG_NOTICE, "session: " + text);
    say(text);
}

std::string read_text(int fd)
{
    std::string text;
    read_all(fd, &text);
    return text;
}

// Written over the old text before it is cut to length: a write that
// fails leaves the old records, never none.
bool replace_text(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = retry_on_eintr(
            [&] { return pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done)); });
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

bool is_live(const session_record& record)
{
    return is_live_session(read_process_stat(std::to_string(record.pid)), record);
}

// The inode of our mount namespace: the session's, since the module starts
// us in the namespace the PAM application had at the session's open, even
// when a later module has moved the application since.
std::uint64_t mount_namespace()
{
    struct stat st;
    if (stat("/proc/self/ns/mnt", &st) != 0)
        return 0;
    return st.st_ino;
}

// A user's record file, locked: the user's opens and closes, and the
// tarvik runs they start, go one at a time, so that a close never unmounts
// what an open has just mounted. The file is never removed: a waiter would
// hold a lock on a file no longer there. A login waits for it no longer
// than the module waits for us: whatever holds it, the user's logins never
// pile up root processes waiting for ever.
unique_fd lock_records(int dir_fd, const char* user, bool wait)
{
    return lock_state_file(dir_fd, user, wait ? tarvik_session_wait_seconds : 0);
}

// tarvik as root for another user, waited for at most as long as a mount
// helper may run; its lines go to the log only, never to the user who is
// logging in now. Whether it ran to its end.
bool run_tarvik_quietly(const char* user, const char* mode)
{
    // Nothing of this login's: the environment is built here.
    const char* argv[] = {tarvik_heal_program, tarvik_crd_file, user, mode, nullptr};
    const char* envp[] = {safe_path_variable, nullptr};
    const unique_fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    program_start start{argv[0], const_cast<char**>(argv), const_cast<char**>(envp)};
    start.input_fd = null_fd.get();
    start.output_fd = null_fd.get();
    pid_t pid = -1;
    const int error = null_fd.get() >= 0 ? start_program(start, &pid) : errno;
    if (error != 0) {
        log_line(LOG_NOTICE, std::string("session: cannot start ") + tarvik_heal_program + " for " + user + ": " +
                                 std::strerror(error));
        return false;
    }
    // A run that hangs (on a file system that never answers, say) must not
    // hold the other users' heal for good: it is ended, and the record
    // stays for the next heal.
    unique_fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const bool ended = wait_for_end(pidfd.get(), pid, -1, tarvik_heal_time_limit * 1000L, output_sink{});
    if (!ended) {
        // Unreaped, its pid still names its session's process group.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    int status = 0;
    // One stuck in the kernel is left to whoever inherits it, the heal's
    // lock and the next user's records with it.
    const bool reaped = reap_within(pidfd.get(), pid, ended ? 0 : kill_reap_grace_seconds * 1000L, &status);
    if (!ended) {
        log_line(LOG_NOTICE, std::string("session: ") + tarvik_heal_program + " for " + user + " did not end within " +
                                 std::to_string(tarvik_heal_time_limit) + " s, and was ended" +
                                 (reaped ? "" : "; it had not ended " + std::to_string(kill_reap_grace_seconds) +
                                                    " s after it was killed, and is left to be reaped"));
        return false;
    }
    // Killed (by the OOM killer, say): it may have unmounted nothing, and
    // the record must stay for the next heal.
    if (WIFSIGNALED(status)) {
        log_line(LOG_NOTICE, std::string("session: ") + tarvik_heal_program + " for " + user + " killed by signal " +
                                 std::to_string(WTERMSIG(status)));
        return false;
    }
    return true;
}

// Whether the process of each record is live, in the records' order.
std::vector<bool> liveness(const std::vector<session_record>& records)
{
    std::vector<bool> live;
    for (const session_record& r : records)
        live.push_back(is_live(r));
    return live;
}

// The mount namespaces that some process is in now.
std::vector<std::uint64_t> namespaces_in_use()
{
    std::vector<std::uint64_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        struct stat st;
        std::string path = std::string("/proc/") + e->d_name + "/ns/mnt";
        if (stat(path.c_str(), &st) == 0 && std::find(found.begin(), found.end(), st.st_ino) == found.end())
            found.push_back(st.st_ino);
    }
    closedir(proc);
    return found;
}

// A session that ended without a close (its process killed, or its open
// refused by a later module, which the application never closes) leaves a
// dead record. The heal drops those of every other user in this mount
// namespace, and unmounts a user whose last session here has died: a
// killed session heals at someone's login or logout within a minute or
// so. A user whose file is locked is being worked on, and is left to that
// run: no lock is waited for.
void heal_others(int dir_fd, const char* user, std::uint64_t here)
{
    unique_fd list_fd(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = list_fd.get() >= 0 ? fdopendir(list_fd.get()) : nullptr;
    if (dir == nullptr)
        return;
    // The directory stream owns it now.
    list_fd.release();
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (is_login_user_name(entry->d_name) && std::strcmp(entry->d_name, user) != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::vector<std::uint64_t> namespaces;
    bool namespaces_read = false;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            continue;
        const unique_fd fd = lock_records(dir_fd, name.c_str(), false);
        if (fd.get() < 0)
            continue;
        const std::vector<session_record> records = parse_session_records(read_text(fd.get()));
        const std::vector<bool> live = liveness(records);
        if (!namespaces_read && heal_needs_namespaces(records, live, here)) {
            namespaces = namespaces_in_use();
            namespaces_read = true;
        }
        const heal_decision d = decide_heal(records, live, here, namespaces);
        // The dead records go only once their user's shares are unmounted:
        // a run that could not start is tried again at the next heal.
        if (d.changed && (!d.unmount || run_tarvik_quietly(name.c_str(), "umount"))) {
            replace_text(fd.get(), format_session_records(d.kept));
            log_line(LOG_INFO, "session: dropped " + std::to_string(records.size() - d.kept.size()) +
                                   " ended sessions of " + name);
        }
    }
}

// Whether the heal is due: never done, or last done at least an interval
// ago (or in the future: the clock was set back).
bool heal_due(int stamp_fd)
{
    struct stat st;
    if (fstat(stamp_fd, &st) != 0)
        return false;
    const time_t now = time(nullptr);
    return st.st_size == 0 || st.st_mtime > now || now - st.st_mtime >= tarvik_heal_interval_seconds;
}

// The heal of the other users' records, at most once an interval, done
// last, in this process: once the user's own records are let go and the
// login has had our last word (see leave_the_login), so that another
// user's dead records, and whatever their unmount waits on, never delay
// a login. No process of it outlives us: a host that made itself a
// subreaper (which survives su's exec) would be left a grandchild of
// root's to reap, and without one it would rely on init's adoption. The
// stamp's lock, only tried, is the heal's turn: the lock when one is due,
// held until the heal ends, so that two never run together; else none.
unique_fd heal_turn(int dir_fd)
{
    unique_fd stamp = lock_state_file(dir_fd, heal_stamp, false);
    if (stamp.get() < 0 || !heal_due(stamp.get()) || pwrite(stamp.get(), "\n", 1, 0) != 1)
        return unique_fd();
    return stamp;
}

// Nothing more reaches the login's pipe: the module waits for its end,
// not ours, and reaps us later if it is given us. Without a heal to do we
// end at once instead.
void leave_the_login()
{
    const unique_fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0 || dup2(null_fd.get(), 1) < 0 || dup2(null_fd.get(), 2) < 0) {
        close(1);
        close(2);
    }
}

int record_and_run(std::uint64_t here, bool open_session, const char* user, const char* token, long host,
                   std::uint64_t host_start, const std::string& ticket_cache, login_password* login)
{
    unique_fd dir_fd = open_state_dir(tarvik_state_dir);
    if (dir_fd.get() < 0) {
        refuse(std::string(tarvik_state_dir) + " " + state_dir_refused_text() + ": nothing done");
        return 1;
    }
    const unique_fd fd = lock_records(dir_fd.get(), user, true);
    if (fd.get() < 0) {
        refuse(std::string("cannot lock ") + tarvik_state_dir + "/" + user +
               (errno == EWOULDBLOCK ? ": still held after " + std::to_string(tarvik_session_wait_seconds) + " s" : "") +
               ": nothing done");
        return 1;
    }
    const std::vector<session_record> before = parse_session_records(read_text(fd.get()));
    const own_event_decision d = decide_own_event(before, liveness(before), here, open_session,
                                                  session_record{host, host_start, here, token});
    const std::vector<session_record>& records = d.records;
    if (!replace_text(fd.get(), format_session_records(records)))
        refuse(std::string("cannot write ") + tarvik_state_dir + "/" + user + ": " + std::strerror(errno));
    // The run opens the state directory for itself.
    dir_fd.reset();
    // Every open mounts: the run mounts only what is missing. A close
    // unmounts when no session of the user is left in this namespace. The
    // records stay locked until the run ends, so that a close never
    // unmounts what an open is mounting.
    int status = 0;
    if (d.run_tarvik)
        status = run_tarvik(tarvik_call{0, 0, tarvik_crd_file, user, open_session ? run_mode::mount : run_mode::umount,
                                        open_session ? ticket_cache : std::string(), open_session ? login : nullptr});
    return status;
}

// The heal without a login, from the system's timer (tarvik-heal.service):
// every user's ended sessions in this mount namespace, as a login heals the
// others', under the same lock and bounds. A heal of a login's that still
// runs is left to finish; the stamp is set, so a login's waits an interval.
int heal_without_login()
{
    const unique_fd dir_fd = open_state_dir(tarvik_state_dir);
    if (dir_fd.get() < 0) {
        log_line(LOG_NOTICE, std::string("session: ") + tarvik_state_dir + " " + state_dir_refused_text() +
                                 ": no heal");
        return 1;
    }
    const unique_fd stamp = lock_state_file(dir_fd.get(), heal_stamp, false);
    if (stamp.get() < 0)
        return 0;
    if (pwrite(stamp.get(), "\n", 1, 0) != 1) {
        // The heal goes on: the stamp only spares the logins a heal.
    }
    heal_others(dir_fd.get(), "", mount_namespace());
    return 0;
}

// The module's start leaves the login's standard descriptors for our exec
// to close (a close of one on a file system that never answers would have
// held the login), and hands its output's pipe at the number that
// TARVIK_SESSION_OUTPUT_FD names: standard input from /dev/null, output and
// error to the pipe, before any descriptor of ours is opened, which would
// otherwise land on 0, 1 or 2.
bool take_standard_descriptors(const char* output)
{
    if (!fill_standard_descriptors())
        return false;
    char* end = nullptr;
    const long number = output != nullptr ? std::strtol(output, &end, 10) : -1;
    if (output == nullptr || end == output || *end != '\0' || number < 3 || number > INT_MAX)
        return output == nullptr;
    const int out = static_cast<int>(number);
    if (fcntl(out, F_GETFD) == -1 || dup2(out, 1) != 1 || dup2(out, 2) != 2)
        return false;
    close(out);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!take_standard_descriptors(getenv("TARVIK_SESSION_OUTPUT_FD")))
        return 2;
    // Taken before any descriptor of ours is opened, so that the number
    // cannot come to name our log's socket, and read at once: the password
    // must not stay in a pipe. Only the user's own run at open uses it.
    const char* password_text = getenv("TARVIK_LOGIN_PASSWORD_FD");
    const int password_fd = login_password_descriptor(password_text);
    const std::string ticket_cache = taken_ticket_cache_variable(getenv("KRB5CCNAME"));
    clearenv();
    open_system_log();
    login_password login;
    if (password_fd >= 0)
        read_login_password(password_fd, &login);
    if (password_text != nullptr && password_fd < 0)
        log_line(LOG_NOTICE, "session: the login password's descriptor is not a pipe: not used");
    // The module's pipe may close when the login stops waiting: a write
    // must fail, not end the run. So must a write past a file size limit
    // that the user set before su (which the reset lifts, as far as the
    // hard limit allows). The rest as tarvik undoes them for any caller.
    ignore_caller_signals();
    char* end = nullptr;
    const bool heal = argc == 2 && std::strcmp(argv[1], "heal") == 0;
    const long host = argc == 5 ? std::strtol(argv[4], &end, 10) : 0;
    if (!heal && (argc != 5 || (std::strcmp(argv[1], "open") != 0 && std::strcmp(argv[1], "close") != 0) ||
                  !is_login_user_name(argv[2]) || (!is_session_token(argv[3]) && std::strcmp(argv[3], "-") != 0) ||
                  host <= 0 || *end != '\0')) {
        std::fputs("usage: tarvik-session open|close USER TOKEN PID, or tarvik-session heal\n", stderr);
        return 2;
    }
    if (getuid() != 0 || geteuid() != 0) {
        std::fputs(heal ? "tarvik-session: only root heals the sessions\n" : "tarvik-session: only root's PAM module runs it\n",
                   stderr);
        return 2;
    }
    // The system's timer starts us in a cgroup of root's own, with its
    // limits: nothing of a user's to leave or reset.
    if (heal)
        return heal_without_login();
    // Where the module could not start us in the root cgroup (a kernel or
    // a filter without clone3), we leave the host's here, before any lock
    // is taken; where we are there already, nothing changes. Where the
    // kernel refuses both, the work goes on in the host's.
    if (leave_callers_cgroup() != 0) {
        // Nothing to undo: the records' lock waits are bounded.
    }
    // su runs PAM with what the user set: limits, priorities, affinity and
    // an OOM score that would make another user's records and shares the
    // first to be cut halfway. The work goes on where one cannot be reset:
    // the run, which does the mounting, refuses to.
    if (int error = reset_root_process())
        log_line(LOG_NOTICE, std::string("session: cannot reset what the caller set: ") + std::strerror(error));
    const bool open_session = std::strcmp(argv[1], "open") == 0;
    const char* user = argv[2];
    const process_stat host_stat = read_process_stat(std::to_string(host));
    const std::uint64_t here = mount_namespace();
    const int status = record_and_run(here, open_session, user, argv[3], host, host_stat.start_time, ticket_cache, &login);
    // The password is not the heal's, and the user's records are let go.
    forget_login_password(&login);
    const unique_fd dir_fd = open_state_dir(tarvik_state_dir);
    const unique_fd turn = dir_fd.get() >= 0 ? heal_turn(dir_fd.get()) : unique_fd();
    if (turn.get() >= 0) {
        leave_the_login();
        heal_others(dir_fd.get(), user, here);
    }
    return status;
}
