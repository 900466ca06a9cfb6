// SPDX-License-Identifier: MIT
// login_once SERVICE USER
//   One login: a PAM session opened and closed, as sshd does for a short
//   connection. Exits 0 when both succeeded.
// login_once --direct TARVIK CRD-FILE USER
//   What the login module does for it, by hand: tarvik mount, then umount.
// login_once --records DIR SERVICE USER
//   One login in a mount namespace of its own, with DIR bound over
//   /run/tarvik: the login records of other users that it finds there.
#include <security/pam_appl.h>

#include <cstdio>
#include <cstring>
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
    if (argc != 3) {
        std::fputs("usage: login_once [--records DIR] SERVICE USER | login_once --direct TARVIK CRD-FILE USER\n", stderr);
        return 2;
    }
    pam_conv conv{quiet, nullptr};
    pam_handle_t* pamh = nullptr;
    if (pam_start(argv[1], argv[2], &conv, &pamh) != PAM_SUCCESS)
        return 2;
    int opened = pam_open_session(pamh, PAM_SILENT);
    int closed = pam_close_session(pamh, PAM_SILENT);
    pam_end(pamh, PAM_SUCCESS);
    return opened == PAM_SUCCESS && closed == PAM_SUCCESS ? 0 : 1;
}
