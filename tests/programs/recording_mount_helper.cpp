// SPDX-License-Identifier: MIT
// Stand-in for the mount helper and the unmount program. Appends what it was
// started with to /home/.tarvik-test/record; the tests that use it run in a
// private mount namespace with their own /home. An argument holding
// "@exit=N" or "@signal=N" makes it end that way once it has recorded,
// "@sleep=N" waits N seconds first, as a helper on a slow server does;
// "@say" makes it write a line to standard error first, "@title" one that
// would retitle a terminal's window, "@refuse" says what mount.cifs says of
// a password the server refused and exits 32, "@nokey" what it says when the
// kernel found no Kerberos key. "@hang" stands for a helper stuck on a
// server that never answers: it ignores SIGTERM, leaves a child in its
// process group and one in a session of its own, writes the three pids to
// /home/.tarvik-test/hang.pids and sleeps 30 s, its children 60 s.
// "@stuck" stands for one stuck in the kernel: it ignores SIGTERM, writes
// its pid to /home/.tarvik-test/stuck.pid and looks up a name on the FUSE
// file system at /home/.stuck, whose server never answers: even SIGKILL
// then leaves it waiting until the server gives up. "@leftstuck" leaves a
// child in its process group stuck so, and exits 0 once the child waits.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string file_id(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return "-";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void put(std::string& out, const char* key, const std::string& value)
{
    out.append(key).append("=").append(value).append("\n");
}

std::string limit(int resource)
{
    rlimit l;
    if (getrlimit(resource, &l) != 0)
        return "?";
    return l.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(l.rlim_cur);
}

// The rest of the line that begins with key in a /proc file ("" : the
// first line), or "?".
std::string status_line(const char* path, const char* key)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "?";
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return "?";
    buf[n] = '\0';
    const std::string text = std::string("\n") + buf;
    std::size_t at = text.find(std::string("\n") + key);
    if (at == std::string::npos)
        return "?";
    at += 1 + std::strlen(key);
    return text.substr(at, text.find('\n', at) - at);
}

// The SigIgn mask of the process that started us, from /proc.
std::string parent_ignored()
{
    return status_line(("/proc/" + std::to_string(getppid()) + "/status").c_str(), "SigIgn:\t");
}

void hang()
{
    signal(SIGTERM, SIG_IGN);
    const pid_t in_group = fork();
    if (in_group == 0) {
        sleep(60);
        _exit(0);
    }
    // A grandchild in a session of its own, orphaned at once: no kill of
    // the helper's process group reaches it.
    int ready[2];
    if (pipe(ready) != 0)
        _exit(113);
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        pid_t away = fork();
        if (away == 0) {
            sleep(60);
            _exit(0);
        }
        if (write(ready[1], &away, sizeof away) != sizeof away)
            _exit(1);
        _exit(0);
    }
    pid_t away = -1;
    if (read(ready[0], &away, sizeof away) != sizeof away)
        _exit(113);
    waitpid(middle, nullptr, 0);
    const std::string pids = std::to_string(getpid()) + " " + std::to_string(in_group) + " " + std::to_string(away) + "\n";
    int fd = open("/home/.tarvik-test/hang.pids", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, pids.data(), pids.size()) != static_cast<ssize_t>(pids.size()))
        _exit(113);
    close(fd);
    sleep(30);
    _exit(0);
}

void stuck()
{
    signal(SIGTERM, SIG_IGN);
    const std::string pid = std::to_string(getpid()) + "\n";
    int fd = open("/home/.tarvik-test/stuck.pid", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
        _exit(113);
    close(fd);
    struct stat st;
    stat("/home/.stuck/name", &st);
    _exit(0);
}

// Leaves a child stuck as stuck() is, once it waits in the kernel (in an
// interruptible sleep until a signal comes, which a kill makes
// uninterruptible).
void leave_stuck()
{
    const pid_t child = fork();
    if (child == 0)
        stuck();
    const std::string wchan_path = "/proc/" + std::to_string(child) + "/wchan";
    for (int i = 0; i < 500; ++i) {
        char text[128] = {};
        const int fd = open(wchan_path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0)
            close(fd);
        if (n > 0 && (std::strstr(text, "request_wait_answer") != nullptr || std::strstr(text, "fuse") != nullptr))
            _exit(0);
        usleep(10000);
    }
    _exit(114);
}

} // namespace

int main(int argc, char** argv, char** envp)
{
    std::string out = "program=";
    out += argc > 0 ? argv[0] : "(none)";
    out += "\n";
    for (int i = 1; i < argc; ++i)
        out += std::string("arg=") + argv[i] + "\n";
    for (int i = 1; i < argc; ++i)
        out += "arg_id=" + file_id(argv[i]) + "\n";
    for (char** e = envp; *e != nullptr; ++e)
        out += std::string("env=") + *e + "\n";

    char cwd[4096];
    out += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "(unknown)") + "\n";
    out += "cwd_id=" + file_id(".") + "\n";
    out += "uid=" + std::to_string(getuid()) + "\n";
    out += "euid=" + std::to_string(geteuid()) + "\n";
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    getresuid(&ruid, &euid, &suid);
    getresgid(&rgid, &egid, &sgid);
    std::string ids;
    for (unsigned long id : {ruid, euid, suid}) {
        ids.append(ids.empty() ? "" : ",").append(std::to_string(id));
    }
    ids.append(":");
    for (unsigned long id : {rgid, egid, sgid}) {
        ids.append(ids.back() == ':' ? "" : ",").append(std::to_string(id));
    }
    put(out, "ids", ids);
    gid_t groups[64];
    int ngroups = getgroups(64, groups);
    std::string group_list;
    for (int i = 0; i < ngroups; ++i)
        group_list.append(i > 0 ? "," : "").append(std::to_string(groups[i]));
    put(out, "groups", group_list);
    std::string limits;
    const struct {
        const char* name;
        int resource;
    } resources[] = {{"fsize", RLIMIT_FSIZE}, {"cpu", RLIMIT_CPU},       {"data", RLIMIT_DATA},  {"as", RLIMIT_AS},
                     {"core", RLIMIT_CORE},   {"nofile", RLIMIT_NOFILE}, {"stack", RLIMIT_STACK}};
    for (const auto& r : resources)
        limits.append(limits.empty() ? "" : " ").append(r.name).append(":").append(limit(r.resource));
    put(out, "limits", limits);
    errno = 0;
    put(out, "nice", std::to_string(getpriority(PRIO_PROCESS, 0)));
    put(out, "session_leader", getsid(0) == getpid() ? "yes" : "no");
    // What the OOM killer, the scheduler and the block layer make of us.
    put(out, "oom_score_adj", status_line("/proc/self/oom_score_adj", ""));
    put(out, "cpus", status_line("/proc/self/status", "Cpus_allowed_list:\t"));
    put(out, "policy", std::to_string(sched_getscheduler(0)));
    constexpr int ioprio_who_process = 1;
    put(out, "io_priority", std::to_string(syscall(SYS_ioprio_get, ioprio_who_process, 0)));
    put(out, "parent_ignored", parent_ignored());
    mode_t mask = umask(0);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
    out += std::string("umask=") + octal + "\n";

    out += "fds=";
    if (DIR* d = opendir("/proc/self/fd")) {
        std::string list;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || std::stoi(e->d_name) == dirfd(d))
                continue;
            if (!list.empty())
                list += ',';
            list += e->d_name;
        }
        closedir(d);
        out += list;
    }
    out += "\n";

    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string blocked_list, ignored_list;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&blocked, sig) == 1)
            blocked_list.append(" ").append(std::to_string(sig));
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
            ignored_list.append(" ").append(std::to_string(sig));
    }
    // What a password descriptor holds, as the helper would read it.
    if (const char* passwd_fd = getenv("PASSWD_FD")) {
        char text[1024];
        ssize_t n = read(std::atoi(passwd_fd), text, sizeof text);
        out += "passwd_fd_text=" + (n >= 0 ? std::string(text, static_cast<std::size_t>(n)) : "(unreadable)") + "\n";
    }
    out += "blocked=" + blocked_list + "\n";
    out += "ignored=" + ignored_list + "\n";
    out += "end\n";

    int fd = open("/home/.tarvik-test/record", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 111;
    bool written = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    close(fd);
    if (!written)
        return 111;
    for (int i = 1; i < argc; ++i) {
        // Output of the helper's own, to stand next to tarvik's messages.
        if (std::strstr(argv[i], "@say") != nullptr) {
            std::string said = "helper: ";
            said.append(argv[i]).append("\n");
            if (write(2, said.data(), said.size()) < 0)
                return 112;
        }
        // What mount.cifs says when the server refuses the password.
        if (std::strstr(argv[i], "@nokey") != nullptr) {
            static constexpr char no_key[] = "mount error(126): Required key not available\n"
                                             "Refer to the mount.cifs(8) manual page (e.g. man mount.cifs)\n";
            return write(2, no_key, sizeof no_key - 1) < 0 ? 112 : 32;
        }
        if (std::strstr(argv[i], "@refuse") != nullptr) {
            static constexpr char refused[] = "mount error(13): Permission denied\n";
            return write(2, refused, sizeof refused - 1) < 0 ? 112 : 32;
        }
        if (std::strstr(argv[i], "@title") != nullptr) {
            static constexpr char title[] = "helper: \033]0;owned\a\n";
            if (write(2, title, sizeof title - 1) < 0)
                return 112;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (const char* p = std::strstr(argv[i], "@sleep="))
            sleep(static_cast<unsigned>(std::atoi(p + 7)));
        if (std::strstr(argv[i], "@hang") != nullptr)
            hang();
        if (std::strstr(argv[i], "@stuck") != nullptr)
            stuck();
        if (std::strstr(argv[i], "@leftstuck") != nullptr)
            leave_stuck();
    }
    for (int i = 1; i < argc; ++i) {
        if (const char* p = std::strstr(argv[i], "@exit="))
            return std::atoi(p + 6);
        if (const char* p = std::strstr(argv[i], "@signal=")) {
            int sig = std::atoi(p + 8);
            signal(sig, SIG_DFL);
            kill(getpid(), sig);
        }
    }
    return 0;
}
