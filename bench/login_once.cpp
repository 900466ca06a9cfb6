// SPDX-License-Identifier: MIT
// login_once SERVICE USER
//   One login: a PAM session opened and closed, as sshd does for a short
//   connection. Exits 0 when both succeeded.
// login_once --direct TARVIK CRD-FILE USER
//   What the login module does for it, by hand: tarvik mount, then umount.
// login_once --records DIR SERVICE USER
//   One login in a mount namespace of its own, with DIR bound over
//   /run/tarvik: the login records of other users that it finds there.
// login_once --ns FILE ...
//   Any of these in the mount namespace pinned at FILE (a namespace that
//   `unshare --mount=FILE` made): one with thousands of other mounts, say.
// login_once --heal TARVIK CRD-FILE USER
//   What the heal runs for a user whose session ended: tarvik umount.
// login_once --host-mib N SERVICE USER
//   One login from a host that first fills N MiB of memory in small pages,
//   as a large login process (gdm's worker, say) has: what a copy of the
//   host would cost. Prints the microseconds the session's open and close
//   took, without the host's own start and end.
// login_once --filled-mib N SERVICE USER
//   The same from a host that fills N MiB and gives them back before the
//   login: a small host whose caches the filling left as cold as the large
//   one's, for a fair pair.
#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <ctime>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

extern char** environ;

namespace {

int quiet(int, const pam_message**, pam_response**, void*)
{
    return PAM_CONV_ERR;
}

int run(const char* tarvik, const char* crd, const char* user, const char* mode)
{
    const char* argv[] = {tarvik, crd, user, mode, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, tarvik, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return 2;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--ns") == 0) {
        const int ns = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNS) != 0) {
            std::perror("login_once: cannot enter the mount namespace");
            return 2;
        }
        close(ns);
        argv += 2;
        argc -= 2;
    }
    if (argc == 5 && std::strcmp(argv[1], "--heal") == 0)
        return run(argv[2], argv[3], argv[4], "umount");
    if (argc == 5 && std::strcmp(argv[1], "--direct") == 0)
        return run(argv[2], argv[3], argv[4], "mount") | run(argv[2], argv[3], argv[4], "umount");
    if (argc == 5 && std::strcmp(argv[1], "--records") == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(argv[2], "/run/tarvik", nullptr, MS_BIND, nullptr) != 0) {
            std::perror("login_once: cannot bind the records");
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    bool report = false;
    if (argc == 5 && (std::strcmp(argv[1], "--host-mib") == 0 || std::strcmp(argv[1], "--filled-mib") == 0)) {
        report = true;
        const bool give_back = std::strcmp(argv[1], "--filled-mib") == 0;
        // In small pages, as a process of many small mappings has them: a
        // copy of the process copies each one's entry.
        const std::size_t size = std::strtoul(argv[2], nullptr, 10) << 20;
        if (size > 0) {
            void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED || madvise(memory, size, MADV_NOHUGEPAGE) != 0)
                return 2;
            std::memset(memory, 1, size);
            if (give_back && munmap(memory, size) != 0)
                return 2;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fputs("usage: login_once [--ns FILE] [--records DIR | --host-mib N | --filled-mib N] SERVICE USER\n"
                   "       login_once [--ns FILE] --direct|--heal TARVIK CRD-FILE USER\n",
                   stderr);
        return 2;
    }
    pam_conv conv{quiet, nullptr};
    pam_handle_t* pamh = nullptr;
    if (pam_start(argv[1], argv[2], &conv, &pamh) != PAM_SUCCESS)
        return 2;
    timespec start, stop;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int opened = pam_open_session(pamh, PAM_SILENT);
    int closed = pam_close_session(pamh, PAM_SILENT);
    clock_gettime(CLOCK_MONOTONIC, &stop);
    pam_end(pamh, PAM_SUCCESS);
    if (report)
        std::printf("%.0f\n", static_cast<double>(stop.tv_sec - start.tv_sec) * 1e6 +
                                  static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e3);
    return opened == PAM_SUCCESS && closed == PAM_SUCCESS ? 0 : 1;
}
