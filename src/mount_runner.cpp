#include "mount_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TARVIK_MOUNT_HELPER
#define TARVIK_MOUNT_HELPER "/sbin/mount.cifs"
#endif
#ifndef TARVIK_UMOUNT_PROGRAM
#define TARVIK_UMOUNT_PROGRAM "/bin/umount"
#endif

namespace {

constexpr char safe_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Runs path in a child and waits for it. cwd_fd, when not -1, becomes the
// child's working directory; else it starts in "/". The result of the
// program, or a failure to start it, is not ours to judge.
void run_and_wait(const command& cmd, int cwd_fd)
{
    std::vector<char*> argv;
    for (const std::string& a : cmd.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : cmd.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // For kernels without close_range; taken before fork, where
    // sysconf is not async-signal-safe.
    long open_max = sysconf(_SC_OPEN_MAX);
    int fd_limit = open_max > 0 && open_max < 1048576 ? static_cast<int>(open_max) : 1048576;

    pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        // Only async-signal-safe calls from here on. The caller may have
        // ignored or blocked signals, set a umask or left descriptors open:
        // none of it reaches the root program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &dfl, nullptr);
        umask(022);
        if (cwd_fd >= 0 ? fchdir(cwd_fd) != 0 : chdir("/") != 0)
            _exit(127);
        if (close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < fd_limit; ++fd)
                close(fd);
        }
        execve(cmd.path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

command build_command(const mount_entry& entry, const user_credentials& credentials,
                      run_mode mode, bool ordinary_caller)
{
    command cmd;
    cmd.environment.push_back(safe_path);
    if (mode == run_mode::umount) {
        cmd.path = TARVIK_UMOUNT_PROGRAM;
        cmd.arguments = {cmd.path, entry.mount_point};
        return cmd;
    }
    cmd.path = TARVIK_MOUNT_HELPER;
    std::string options = std::string("-o,user=") + credentials.user;
    // Else a user could mount a share of their own server that holds
    // set-user-ID programs or device nodes, and become root.
    if (ordinary_caller)
        options += ",nosuid,nodev";
    cmd.arguments = {cmd.path, entry.share, ".", options};
    cmd.environment.push_back(std::string("PASSWD=") + credentials.password);
    return cmd;
}

void run_mount_table(const mount_table& table, const user_credentials& credentials,
                     run_mode mode, uid_t caller, entry_outcome outcomes[MAX_MOUNTS])
{
    // Ignored SIGCHLD would reap the children before they are waited for.
    signal(SIGCHLD, SIG_DFL);
    for (int i = 0; i < table.count && i < MAX_MOUNTS; ++i) {
        const mount_entry& entry = table.entries[i];
        entry_outcome& outcome = outcomes[i];
        outcome = entry_outcome{entry_status::ran, {mount_point_status::ok, 0, -1}};

        // Makes root the real user too where root is the effective user; a
        // failure leaves the caller as the real user, which only narrows
        // what the programs allow.
        int ignored = setuid(0);
        (void)ignored;

        // The helper would read such a share as an option of its own.
        if (mode == run_mode::mount && entry.share[0] == '-') {
            outcome.status = entry_status::share_is_option;
            continue;
        }
        outcome.check = open_mount_point(entry.mount_point, mode, caller);
        if (outcome.check.status != mount_point_status::ok) {
            outcome.status = entry_status::mount_point_refused;
            continue;
        }
        command cmd = build_command(entry, credentials, mode, caller != 0);
        if (mode == run_mode::mount) {
            run_and_wait(cmd, outcome.check.fd);
            close(outcome.check.fd);
        } else {
            // Our own descriptor would keep the mount busy. The path stays
            // what was checked: only root can unmount or move it.
            close(outcome.check.fd);
            run_and_wait(cmd, -1);
        }
        outcome.check.fd = -1;
        for (std::string& e : cmd.environment)
            explicit_bzero(e.data(), e.size());
    }
}
