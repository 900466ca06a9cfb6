// SPDX-License-Identifier: MIT
// pam_tarvik.so: mounts a user's shares when a login session opens, and
// unmounts them when their last session here closes.
//
// The module runs inside the login's own process (sshd, login, gdm's
// session worker, su), whose environment, signals, descriptors and threads
// are not ours to trust or disturb. So nothing of the PAM environment or the
// host's reaches a root program: the work is done by tarvik-session, started
// by its absolute path with an environment built here, as root in full,
// without the host ever seeing the child. The module never fails a login.
//
// On the auth line (the login-password profile) it keeps the password the
// login was authenticated with, for the shares of a user who has none
// stored, and hands it at open to tarvik through pipes only; on the
// password line it keeps a password changed at login in its place.
#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#define PAM_SM_PASSWORD
#define PAM_SM_SESSION
#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/sched.h>
#include <new>
#include <poll.h>
#include <string>
#include <shadow.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "crd/escape.hpp"
#include "crd/mount_table.hpp"
#include "login/login_secret.hpp"
#include "login/login_settings.hpp"
#include "login/session_environment.hpp"
#include "login/session_records.hpp"
#include "login/session_spawn.hpp"
#include "login/shown_lines.hpp"
#include "system/child_wait.hpp"
#include "system/io.hpp"
#include "system/root_identity.hpp"
#include "system/safe_path.hpp"
#include "system/unique_fd.hpp"

namespace {

constexpr char data_name[] = "tarvik_session";
constexpr char secret_name[] = "tarvik_login_password";
// What a login shows of tarvik's lines; the log has them all.
constexpr std::size_t shown_line_count = 5;
constexpr std::size_t line_max = 400;
// How long a session program whose output has ended is given to end too,
// before it is left to its heal and reaped later.
constexpr long exit_grace_ms = 50;

// The module's arguments. debug: its own lines at LOG_DEBUG as well.
struct module_options {
    bool debug = false;
};

constexpr char unknown_options_name[] = "tarvik_unknown_options";

void free_unknown_options(pam_handle_t*, void* data, int)
{
    delete static_cast<std::vector<std::string>*>(data);
}

// Reads the arguments of the line that called us. An unknown one is
// logged, as Linux-PAM's modules log theirs, once for the handle: every
// call of each of our lines would log it again.
module_options read_arguments(pam_handle_t* pamh, int argc, const char** argv)
{
    module_options options;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        if (std::strcmp(argv[i], "debug") == 0) {
            options.debug = true;
            continue;
        }
        const void* found = nullptr;
        auto* logged = pam_get_data(pamh, unknown_options_name, &found) == PAM_SUCCESS && found != nullptr
                           ? static_cast<std::vector<std::string>*>(const_cast<void*>(found))
                           : nullptr;
        if (logged == nullptr) {
            logged = new std::vector<std::string>;
            if (pam_set_data(pamh, unknown_options_name, logged, free_unknown_options) != PAM_SUCCESS) {
                delete logged;
                logged = nullptr;
            }
        }
        if (logged != nullptr && std::find(logged->begin(), logged->end(), argv[i]) != logged->end())
            continue;
        pam_syslog(pamh, LOG_ERR, "unknown option: %s", escape_text(argv[i]).c_str());
        if (logged != nullptr)
            logged->emplace_back(argv[i]);
    }
    return options;
}

// Kept with the PAM handle from open to close: the user as they were at
// open (a later module may change PAM_USER), the token of this handle's
// record, and the mount namespace the open ran in, held by a descriptor
// (-1: none): a later module (pam_namespace) may move the application into
// a new one before the close, and the shares stay mounted in this one.
// open: between this handle's open and its close. The module may stand
// twice in a session stack (by hand, or beside an older line): the second
// open and close of the same handle then leave the first one's record be.
struct session_data {
    std::string user;
    std::string token;
    int mount_ns = -1;
    dev_t ns_dev = 0;
    ino_t ns_ino = 0;
    bool open = true;
};

// Whether the descriptor still names the namespace it was opened on: a
// host may have closed it and reused its number.
bool holds_namespace(const session_data& data)
{
    struct stat st;
    return data.mount_ns >= 0 && fstat(data.mount_ns, &st) == 0 && st.st_dev == data.ns_dev &&
           st.st_ino == data.ns_ino;
}

// Frees memory and closes the namespace's descriptor only, both the calling
// process's own: shadow's login calls pam_end in a forked child too.
void free_session_data(pam_handle_t*, void* data, int)
{
    auto* kept = static_cast<session_data*>(data);
    if (holds_namespace(*kept))
        close(kept->mount_ns);
    delete kept;
}

// The login password kept with the handle. It exists, maybe empty, once the
// login-password profile's lines have run on this handle (authentication,
// account or setcred): that tells a login without a password (a key, GSSAPI,
// keyboard-interactive, whose PAM runs in a child of sshd's) from a system
// where that profile is off.
void free_login_secret(pam_handle_t*, void* data, int)
{
    auto* secret = static_cast<login_secret*>(data);
    forget_login_secret(*secret);
    delete secret;
}

// The session programs of this handle that had not ended when the module
// stopped waiting. A host that is a subreaper (which a user can make su:
// it survives the exec of a set-user-ID program) is given each one at its
// end, and would keep it as a zombie of root's: the module reaps it for
// the host, at the handle's next call or at its end. A number the host
// has closed and reused is known by its identity and pid, and left alone.
struct kept_program {
    int pidfd;
    dev_t dev;
    ino_t ino;
    long pid;
};

struct kept_programs {
    std::vector<kept_program> list;
};

constexpr char programs_name[] = "tarvik_session_programs";

// The pid that the pidfd at fd names, from the calling thread's fdinfo (a
// host thread may have a descriptor table of its own): -1 once reaped, -2
// for a descriptor with no pid at all. Without an allocation: pam_end's
// cleanup calls it.
long pidfd_pid(int fd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/thread-self/fdinfo/%d", fd);
    const unique_fd info(open(path, O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t n = info.get() >= 0 ? retry_on_eintr([&] { return read(info.get(), text, sizeof text - 1); }) : -1;
    if (n <= 0)
        return -2;
    text[n] = '\0';
    const char* at = std::strstr(text, "\nPid:\t");
    return at == nullptr ? -2 : std::strtol(at + 6, nullptr, 10);
}

// Whether the program has ended; reaped too when it was given to us.
bool reap_if_given(int pidfd)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    const int waited = retry_on_eintr([&] { return waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG); });
    if (waited == 0)
        return info.si_pid != 0;
    // Not ours (init has it), or a kernel before 5.4: its end is enough.
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Whether the descriptor is still the kept pidfd: the same inode, naming
// the same pid, or none once someone else has reaped it. Only pidfs gives
// each process an inode of its own: before it, every pidfd, eventfd and
// epoll shares one, and a reaped pidfd of the host's own at the number
// reads alike, so there an ended program's descriptor is left, never
// closed under the host.
bool still_kept(const kept_program& k)
{
    struct stat st;
    if (fstat(k.pidfd, &st) != 0 || st.st_dev != k.dev || st.st_ino != k.ino)
        return false;
    const long pid = pidfd_pid(k.pidfd);
    if (pid == k.pid)
        return true;
    struct statfs fs;
    constexpr long pidfs_magic = 0x50494446;
    return pid == -1 && fstatfs(k.pidfd, &fs) == 0 && static_cast<long>(fs.f_type) == pidfs_magic;
}

// Reaps those of the kept programs that have ended, and lets go of them.
void reap_kept(kept_programs& kept)
{
    std::erase_if(kept.list, [](const kept_program& k) {
        if (!still_kept(k))
            return true;
        if (!reap_if_given(k.pidfd))
            return false;
        close(k.pidfd);
        return true;
    });
}

void free_kept_programs(pam_handle_t*, void* data, int)
{
    auto* kept = static_cast<kept_programs*>(data);
    reap_kept(*kept);
    for (const kept_program& k : kept->list)
        if (still_kept(k))
            close(k.pidfd);
    delete kept;
}

kept_programs* kept_programs_of(pam_handle_t* pamh)
{
    const void* found = nullptr;
    if (pam_get_data(pamh, programs_name, &found) == PAM_SUCCESS && found != nullptr)
        return static_cast<kept_programs*>(const_cast<void*>(found));
    auto* kept = new kept_programs;
    if (pam_set_data(pamh, programs_name, kept, free_kept_programs) != PAM_SUCCESS) {
        delete kept;
        return nullptr;
    }
    return kept;
}

// Keeps a program still running, to be reaped later, where the host is a
// subreaper; its pidfd is the handle's from here. Any other host's program
// goes to init, or to a subreaper above the host, whose work that is.
void keep_program(pam_handle_t* pamh, int pidfd)
{
    int subreaper = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) != 0 || subreaper == 0) {
        close(pidfd);
        return;
    }
    struct stat st;
    kept_programs* kept = kept_programs_of(pamh);
    const long pid = pidfd_pid(pidfd);
    if (kept == nullptr || fstat(pidfd, &st) != 0 || pid <= 0) {
        close(pidfd);
        return;
    }
    try {
        kept->list.push_back(kept_program{pidfd, st.st_dev, st.st_ino, pid});
    } catch (...) {
        close(pidfd);
        throw;
    }
}

login_secret* kept_secret(pam_handle_t* pamh)
{
    const void* kept = nullptr;
    if (pam_get_data(pamh, secret_name, &kept) != PAM_SUCCESS || kept == nullptr)
        return nullptr;
    return static_cast<login_secret*>(const_cast<void*>(kept));
}

login_secret* secret_of(pam_handle_t* pamh)
{
    if (login_secret* secret = kept_secret(pamh))
        return secret;
    auto* secret = new login_secret;
    if (pam_set_data(pamh, secret_name, secret, free_login_secret) != PAM_SUCCESS) {
        delete secret;
        return nullptr;
    }
    return secret;
}

const char* item_text(pam_handle_t* pamh, int item)
{
    const void* value = nullptr;
    if (pam_get_item(pamh, item, &value) != PAM_SUCCESS || value == nullptr)
        return "";
    return static_cast<const char*>(value);
}

// Sessions that are not logins neither mount nor count. The administrator's
// list, when there is one, replaces the built-in one.
bool is_skipped_service(pam_handle_t* pamh, const char* service)
{
    const unique_fd fd(open(tarvik_skip_file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            pam_syslog(pamh, LOG_NOTICE, "cannot read %s: %s; skipping the built-in services only",
                       tarvik_skip_file, std::strerror(errno));
        return service_is_listed(default_skipped_services, service);
    }
    std::string list;
    read_all(fd.get(), &list, 65536);
    return service_is_listed(list, service);
}

std::string new_token()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = retry_on_eintr([&] { return getrandom(bytes + got, sizeof bytes - got, 0); });
        if (n <= 0)
            return "";
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    for (unsigned char b : bytes)
        append_hex(token, b);
    return token;
}

// A descriptor at 3 or above: the host may run with 0, 1 or 2 closed, and
// the child's dup2 onto them must not clobber one of ours.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

struct run_output {
    shown_lines shown;
    std::string partial;
};

void take_output(run_output& out, const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') {
            if (out.partial.size() < line_max)
                out.partial += data[i];
            continue;
        }
        take_shown_line(out.shown, escape_text(out.partial.c_str()), shown_line_count);
        out.partial.clear();
    }
}

void take_output_piece(void* out, const char* data, std::size_t size)
{
    take_output(*static_cast<run_output*>(out), data, size);
}

// Runs tarvik-session and waits for it, a bounded time, in the mount
// namespace enter_ns names (-1: the host's): until its output ends (the
// heal of other users' records goes on in it alone) or it does. Its
// standard output and error come back in out, or are read and dropped.
// password_fd (-1: none), the read end of a pipe that holds the login
// password, is handed on to it.
void run_session_program(pam_handle_t* pamh, const module_options& options, const char* mode, const std::string& user,
                         const std::string& token, run_output* out, int enter_ns = -1, int password_fd = -1)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (kept_programs* kept = kept_programs_of(pamh))
        reap_kept(*kept);
    // A close's lines are the log's only: the conversation is gone.
    run_output dropped;
    const bool told = out != nullptr;
    if (out == nullptr)
        out = &dropped;
    std::string program = tarvik_session_program, mode_arg = mode, user_arg = user, token_arg = token;
    std::string pid_arg = std::to_string(getpid());
    char* argv[] = {program.data(), mode_arg.data(), user_arg.data(), token_arg.data(), pid_arg.data(), nullptr};
    // The login's ticket cache, which sssd, pam_krb5 or sshd's GSSAPI
    // delegation name in the PAM environment: the user's own text (they
    // fill ~/.pam_environment), which tarvik checks before any use.
    const char* cache = std::strcmp(mode, "open") == 0 ? pam_getenv(pamh, "KRB5CCNAME") : nullptr;
    const std::string what = std::string(std::strcmp(mode, "open") == 0 ? "mounting" : "unmounting") + " for " +
                             user + " still runs after " + std::to_string(tarvik_session_wait_seconds) + " s";

    // The program's output: a pipe back to us, whose end tells that it is
    // done with the login.
    unique_fd out_read, out_write;
    int pipe_fds[2] = {-1, -1};
    if (pipe2(pipe_fds, O_CLOEXEC) == 0) {
        out_read.reset(above_standard(pipe_fds[0]));
        out_write.reset(above_standard(pipe_fds[1]));
    }
    const int out_fd = out_write.get();
    if (out_fd < 0 || out_read.get() < 0) {
        pam_syslog(pamh, LOG_ERR, "cannot prepare %s: %s", tarvik_session_program, std::strerror(errno));
        return;
    }
    // The program makes its output pipe its standard output and error
    // itself, once it shares nothing with us.
    std::vector<std::string> environment = session_program_environment(cache, password_fd, out_fd);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    // The program starts in the root of the cgroup v2 hierarchy: the host's
    // cgroup may be one the user was delegated (su from a terminal of their
    // user manager's), where cgroup.freeze could stop root's work while it
    // holds another user's lock, and cgroup.kill or pids.max cut it halfway.
    // No signal of the host's may run its handler in a child before the
    // child has reset them.
    unique_fd cgroup_fd(open_cgroup2_root());
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const spawned_session started = spawn_session_program(
        session_spawn{argv, envp.data(), out_fd, password_fd, enter_ns, cgroup_fd.get()});
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Ours go now: the pipe tells the end of the program's output only once
    // no writer of ours is left.
    cgroup_fd.reset();
    out_write.reset();
    unique_fd pidfd(started.pidfd);
    if (started.ns_error != 0)
        pam_syslog(pamh, LOG_ERR, "cannot enter the mount namespace the session opened in: %s; %s ran in this one",
                   std::strerror(started.ns_error), tarvik_session_program);
    if (pidfd.get() < 0 || !started.executed) {
        if (!started.prepared)
            pam_syslog(pamh, LOG_ERR, "cannot prepare the start of %s", tarvik_session_program);
        else
            pam_syslog(pamh, LOG_ERR, "cannot start %s: %s", tarvik_session_program, std::strerror(started.error));
        // One that failed its exec ends at once, and may be given to us.
        if (pidfd.get() >= 0 && !(wait_for_end(pidfd.get(), 0, -1, exit_grace_ms, output_sink{}) &&
                                  reap_if_given(pidfd.get())))
            keep_program(pamh, pidfd.release());
        return;
    }

    // A helper that hangs on a dead server must not hold the login for
    // ever: sshd has cancelled its grace time by now. Past the bound the
    // program goes on alone, and the login is told so. After the end, what
    // is in the pipe is the last of it: a program that outlived the bound
    // keeps writing to the log alone.
    fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
    const output_sink sink{take_output_piece, out};
    wait_outcome waited =
        wait_for_end_or_output(pidfd.get(), 0, out_read.get(), tarvik_session_wait_seconds * 1000L, sink);
    // A program on its way out closes its output a moment before it ends.
    if (waited == wait_outcome::output_ended && wait_for_end(pidfd.get(), 0, -1, exit_grace_ms, output_sink{}))
        waited = wait_outcome::ended;
    if (waited != wait_outcome::timed_out) {
        drain_output(out_read.get(), sink);
    } else {
        if (told) {
            const std::string line = what + ": the session goes on, and the system log will tell the outcome\n";
            take_output(*out, line.data(), line.size());
        }
        pam_syslog(pamh, LOG_NOTICE, "%s: the session goes on", what.c_str());
    }
    const bool reaped = reap_if_given(pidfd.get());
    if (options.debug)
        pam_syslog(pamh, LOG_DEBUG, "%s %s for %s: %s after %ld ms", tarvik_session_program, mode, user.c_str(),
                   waited == wait_outcome::ended         ? "ended"
                   : waited == wait_outcome::output_ended ? "done with the login, still at work"
                                                          : "still runs",
                   ms_since(start));
    if (!reaped)
        keep_program(pamh, pidfd.release());
}

// The user, checked before it names a file or a mount point.
bool usable_user(pam_handle_t* pamh, const char* user, bool tell)
{
    if (is_login_user_name(user))
        return true;
    const char* why = "only letters, digits and . _ - @ $ are allowed, at most " TARVIK_WORDS(TARVIK_NAME_MAX);
    pam_syslog(pamh, LOG_NOTICE, "user name refused: %s", why);
    if (tell)
        pam_info(pamh, "tarvik: user name refused: %s", why);
    return false;
}

// A host that gave up root before it closes (systemd's user manager does)
// cannot become root again: say why nothing happens.
bool have_root(pam_handle_t* pamh, const char* when)
{
    if (geteuid() == 0)
        return true;
    pam_syslog(pamh, LOG_NOTICE, "session %s without root: nothing done", when);
    return false;
}

// The mount namespace the open ran in, kept for the close.
void hold_mount_namespace(pam_handle_t* pamh, session_data& data)
{
    // The calling thread's: a host's other threads (the main one too) may
    // be in other namespaces than the one that calls PAM.
    int fd = above_standard(open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        data.mount_ns = fd;
        data.ns_dev = st.st_dev;
        data.ns_ino = st.st_ino;
        return;
    }
    pam_syslog(pamh, LOG_ERR, "cannot hold the session's mount namespace: %s; its close works in the one it runs in",
               std::strerror(errno));
    if (fd >= 0)
        close(fd);
}

// The descriptor of the namespace the open ran in when the host is in
// another one now, or -1: a close that runs where its open did, or one
// whose namespace is not held, works in the host's namespace.
int namespace_to_enter(pam_handle_t* pamh, const session_data& data)
{
    if (data.mount_ns < 0)
        return -1;
    if (!holds_namespace(data)) {
        pam_syslog(pamh, LOG_ERR, "the session's mount namespace is no longer held: %s runs in this one",
                   tarvik_session_program);
        return -1;
    }
    struct stat here;
    if (stat("/proc/thread-self/ns/mnt", &here) == 0 && here.st_dev == data.ns_dev && here.st_ino == data.ns_ino)
        return -1;
    return data.mount_ns;
}

// The read end of a pipe that holds what tarvik is to know of the login
// password, or -1: no pipe when the module's auth part never ran on this
// handle (the login-password profile is off); an empty one when this login
// carries no password for user. The token is used once: a password the
// server refuses is not tried again, nor kept.
int login_password_pipe(pam_handle_t* pamh, const char* user)
{
    login_secret* secret = kept_secret(pamh);
    if (secret == nullptr)
        return -1;
    const std::size_t length = login_secret_length(*secret);
    const bool usable = length > 0 && secret->user == user;
    // sudo authenticates the invoking user and opens the target's session:
    // the password is the wrong one for the target's shares, and trying it
    // could lock an account out.
    if (length > 0 && !usable)
        pam_syslog(pamh, LOG_NOTICE, "the login password is %s's, the session %s's: not used",
                   escape_text(secret->user.c_str()).c_str(), user);
    int fds[2];
    int fd = -1;
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        // At most login_secret_max bytes into an empty pipe: never blocks.
        bool written = true;
        if (usable) {
            const ssize_t n = retry_on_eintr([&] { return write(fds[1], login_secret_bytes(*secret), length); });
            written = n == static_cast<ssize_t>(length);
        }
        close(fds[1]);
        if (written && fcntl(fds[0], F_SETFL, 0) == 0)
            fd = above_standard(fds[0]);
        else
            close(fds[0]);
    }
    if (fd < 0)
        pam_syslog(pamh, LOG_ERR, "cannot hand on the login password: %s", std::strerror(errno));
    forget_login_secret(*secret);
    return fd;
}

// A service that is no login (cron, systemd --user): nothing is done for it.
bool leaves_service_alone(pam_handle_t* pamh, const module_options& options)
{
    if (!is_skipped_service(pamh, item_text(pamh, PAM_SERVICE)))
        return false;
    if (options.debug)
        pam_syslog(pamh, LOG_DEBUG, "service %s is not a login: nothing done",
                   escape_text(item_text(pamh, PAM_SERVICE)).c_str());
    return true;
}

int open_session(pam_handle_t* pamh, int flags, const module_options& options)
{
    const bool tell = (flags & PAM_SILENT) == 0;
    if (leaves_service_alone(pamh, options))
        return PAM_IGNORE;
    const char* user = item_text(pamh, PAM_USER);
    if (!usable_user(pamh, user, tell) || !have_root(pamh, "open"))
        return PAM_IGNORE;
    // A second line of the module in the same stack: the first one's record
    // stands for this handle, and its close ends it.
    const void* kept = nullptr;
    if (pam_get_data(pamh, data_name, &kept) == PAM_SUCCESS && kept != nullptr &&
        static_cast<const session_data*>(kept)->open)
        return PAM_IGNORE;
    auto* data = new session_data{user, new_token()};
    if (data->token.empty() || pam_set_data(pamh, data_name, data, free_session_data) != PAM_SUCCESS) {
        pam_syslog(pamh, LOG_ERR, "cannot keep the session's token: its shares stay mounted at its close");
        delete data;
        data = nullptr;
    }
    const int password_fd = login_password_pipe(pamh, user);
    run_output out;
    run_session_program(pamh, options, "open", user, data != nullptr ? data->token : "-", &out, -1, password_fd);
    if (password_fd >= 0)
        close(password_fd);
    if (data != nullptr)
        hold_mount_namespace(pamh, *data);
    if (tell) {
        for (const std::string& line : out.shown.lines)
            pam_info(pamh, "tarvik: %s", line.c_str());
        if (out.shown.more > 0)
            pam_info(pamh, "tarvik: %zu more lines in the system log", out.shown.more);
    }
    return PAM_SUCCESS;
}

int close_session(pam_handle_t* pamh, const module_options& options)
{
    if (leaves_service_alone(pamh, options))
        return PAM_IGNORE;
    const void* kept = nullptr;
    session_data* data = nullptr;
    if (pam_get_data(pamh, data_name, &kept) == PAM_SUCCESS && kept != nullptr)
        data = static_cast<session_data*>(const_cast<void*>(kept));
    // The second close of one open (the module twice in the stack): the
    // first one did the work.
    if (data != nullptr && !data->open)
        return PAM_IGNORE;
    // A close with no open of ours (a session opened before the module was
    // enabled) removes no record, and unmounts when no session is left.
    std::string user = data != nullptr ? data->user : item_text(pamh, PAM_USER);
    std::string token = data != nullptr ? data->token : "-";
    if (!usable_user(pamh, user.c_str(), false) || !have_root(pamh, "close"))
        return PAM_IGNORE;
    // The conversation is gone by now (sshd closes with a null one): the
    // log has tarvik's lines. Unmounting needs no password.
    run_session_program(pamh, options, "close", user, token, nullptr,
                        data != nullptr ? namespace_to_enter(pamh, *data) : -1);
    if (data != nullptr)
        data->open = false;
    return PAM_SUCCESS;
}

// Whether the user has a password in the shadow file that pam_unix checks
// against: a hash, not empty and not locked. An account of a directory
// (sssd's, winbind's) has none there.
bool has_local_password(const char* user)
{
    spwd entry;
    spwd* found = nullptr;
    char buffer[4096];
    if (getspnam_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr || found->sp_pwdp == nullptr)
        return false;
    const char first = found->sp_pwdp[0];
    return first != '\0' && first != '!' && first != '*';
}

// Whether pam_unix rejected, on this authentication, the password of a
// user whose password it holds: another module of the stack then accepted
// the login (an alternative, `[success=2 default=ignore] pam_unix.so`
// before a one-time code or fingerprint), and PAM_AUTHTOK is still the
// rejected text. pam_unix keeps its verdict as data for its setcred.
bool unix_rejected(pam_handle_t* pamh, const char* user)
{
    const void* verdict = nullptr;
    if (pam_get_data(pamh, "unix_setcred_return", &verdict) != PAM_SUCCESS || verdict == nullptr ||
        *static_cast<const int*>(verdict) == PAM_SUCCESS)
        return false;
    return has_local_password(user);
}

// After the primary modules have accepted the login (the profile puts the
// line after them; a failed one stops the stack before it), the password
// they took is kept for this handle's open, bound to the user of this
// moment, unless pam_unix rejected it: a password that failed its check
// never reaches a file server. Each attempt replaces the last one's.
// Never a prompt: an authentication is neither failed nor slowed by the
// module.
void note_authentication(pam_handle_t* pamh, const module_options& options)
{
    login_secret* secret = secret_of(pamh);
    if (secret == nullptr)
        return;
    forget_login_secret(*secret);
    const void* token = nullptr;
    const char* user = item_text(pamh, PAM_USER);
    if (pam_get_item(pamh, PAM_AUTHTOK, &token) != PAM_SUCCESS || token == nullptr || *user == '\0')
        return;
    if (*static_cast<const char*>(token) != '\0' && unix_rejected(pamh, user)) {
        pam_syslog(pamh, LOG_NOTICE, "the login password failed pam_unix's check, and another module accepted the "
                                     "login: not kept");
        return;
    }
    const char* text = static_cast<const char*>(token);
    const std::size_t length = std::strlen(text);
    if (length > 0 && !keep_login_secret(*secret, user, text, length))
        pam_syslog(pamh, LOG_ERR, "cannot keep the login password in locked memory: %s; it is not used",
                   std::strerror(errno));
    else if (length > 0 && options.debug)
        pam_syslog(pamh, LOG_DEBUG, "the login password of %s is kept for the session",
                   escape_text(user).c_str());
}

// A password changed during the login (an expired one, on the password
// stack after the primary module changed it) stands in for the old one.
void note_new_password(pam_handle_t* pamh, const module_options& options)
{
    login_secret* secret = kept_secret(pamh);
    const void* token = nullptr;
    const char* user = item_text(pamh, PAM_USER);
    if (secret == nullptr || pam_get_item(pamh, PAM_AUTHTOK, &token) != PAM_SUCCESS || token == nullptr ||
        *user == '\0')
        return;
    const char* text = static_cast<const char*>(token);
    const std::size_t length = std::strlen(text);
    if (length == 0)
        return;
    if (!keep_login_secret(*secret, user, text, length))
        pam_syslog(pamh, LOG_ERR, "cannot keep the new login password in locked memory: %s; it is not used",
                   std::strerror(errno));
    else if (options.debug)
        pam_syslog(pamh, LOG_DEBUG, "the new login password of %s replaces the kept one", escape_text(user).c_str());
}

// A login that was not authenticated through this stack (a key, GSSAPI, or
// keyboard-interactive, whose PAM ran in a child of sshd's) still has its
// account checked and its credentials established before the session: the
// kept, empty, secret then says at open that this login carries no
// password, and not that the login-password profile is off.
void note_login(pam_handle_t* pamh, int argc, const char** argv)
{
    try {
        read_arguments(pamh, argc, argv);
        secret_of(pamh);
    } catch (...) {
        pam_syslog(pamh, LOG_ERR, "keeping the login's state failed: out of memory");
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int pam_sm_open_session(pam_handle_t* pamh, int flags, int argc,
                                                               const char** argv)
{
    try {
        return open_session(pamh, flags, read_arguments(pamh, argc, argv));
    } catch (...) {
        pam_syslog(pamh, LOG_ERR, "session open failed: out of memory");
        return PAM_IGNORE;
    }
}

__attribute__((visibility("default"))) int pam_sm_close_session(pam_handle_t* pamh, int, int argc, const char** argv)
{
    try {
        return close_session(pamh, read_arguments(pamh, argc, argv));
    } catch (...) {
        pam_syslog(pamh, LOG_ERR, "session close failed: out of memory");
        return PAM_IGNORE;
    }
}

// The auth, account and password parts never decide anything: on a line of
// any, by the profile or by hand, the module answers PAM_IGNORE.
__attribute__((visibility("default"))) int pam_sm_authenticate(pam_handle_t* pamh, int, int argc, const char** argv)
{
    try {
        note_authentication(pamh, read_arguments(pamh, argc, argv));
    } catch (...) {
        pam_syslog(pamh, LOG_ERR, "keeping the login password failed: out of memory");
    }
    return PAM_IGNORE;
}

__attribute__((visibility("default"))) int pam_sm_setcred(pam_handle_t* pamh, int, int argc, const char** argv)
{
    note_login(pamh, argc, argv);
    return PAM_IGNORE;
}

__attribute__((visibility("default"))) int pam_sm_acct_mgmt(pam_handle_t* pamh, int, int argc, const char** argv)
{
    note_login(pamh, argc, argv);
    return PAM_IGNORE;
}

__attribute__((visibility("default"))) int pam_sm_chauthtok(pam_handle_t* pamh, int flags, int argc, const char** argv)
{
    try {
        const module_options options = read_arguments(pamh, argc, argv);
        if ((flags & PAM_UPDATE_AUTHTOK) != 0)
            note_new_password(pamh, options);
    } catch (...) {
        pam_syslog(pamh, LOG_ERR, "keeping the new login password failed: out of memory");
    }
    return PAM_IGNORE;
}

} // extern "C"
