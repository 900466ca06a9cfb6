// SPDX-License-Identifier: MIT
// A PAM application for the login tests, holding one PAM handle open
// across commands as sshd and login do, so that opens, closes, kills and
// refused opens can be mixed.
//   pam_host SERVICE USER [--reap-children] [--block-signals] [--thread]
// Commands on standard input, one a line; each answer is one line:
//   open [silent]     -> "open RC" after "info: TEXT" lines of the module
//   close [silent] [noconv] -> "close RC"
//   drop-root UID GID -> "dropped": gives up root for good, as systemd's
//                        user manager does before it closes its session
//   reaped            -> "reaped N SIGCHLD M": children a SIGCHLD handler
//                        of the host reaped, and SIGCHLDs it saw
//   putenv NAME=VALUE -> "putenv RC": into the PAM environment
//   end               -> "end RC" (pam_end)
// --reap-children: a SIGCHLD handler reaps any child, as some daemons do,
// and "open" and "close" then call wait(NULL) too, as shadow's login does.
// --block-signals: every signal blocked and SIGINT ignored, as su and login
// leave them. --thread: a second thread runs throughout, as in gdm.
#include <security/pam_appl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<int> reaped{0};
std::atomic<int> sigchld_seen{0};
bool conversation_open = true;

void on_sigchld(int)
{
    int saved = errno;
    sigchld_seen++;
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        reaped++;
    errno = saved;
}

int converse(int n, const pam_message** messages, pam_response** responses, void*)
{
    if (!conversation_open)
        return PAM_CONV_ERR;
    auto* r = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
    if (r == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        const char* kind = messages[i]->msg_style == PAM_TEXT_INFO ? "info" : messages[i]->msg_style == PAM_ERROR_MSG ? "error" : "prompt";
        std::printf("%s: %s\n", kind, messages[i]->msg != nullptr ? messages[i]->msg : "");
    }
    std::fflush(stdout);
    *responses = r;
    return PAM_SUCCESS;
}

void* idle_thread(void*)
{
    for (;;)
        pause();
    return nullptr;
}

void wait_like_login(bool reap)
{
    if (reap) {
        errno = 0;
        if (wait(nullptr) > 0)
            reaped++;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: pam_host SERVICE USER [--reap-children] [--block-signals] [--thread]\n", stderr);
        return 2;
    }
    bool reap = false;
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--reap-children") {
            reap = true;
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = on_sigchld;
            sa.sa_flags = SA_RESTART;
            sigaction(SIGCHLD, &sa, nullptr);
        } else if (option == "--block-signals") {
            sigset_t all;
            sigfillset(&all);
            sigprocmask(SIG_BLOCK, &all, nullptr);
            signal(SIGINT, SIG_IGN);
        } else if (option == "--thread") {
            pthread_t thread;
            pthread_create(&thread, nullptr, idle_thread, nullptr);
        } else {
            std::fprintf(stderr, "pam_host: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    pam_conv conv{converse, nullptr};
    pam_handle_t* pamh = nullptr;
    if (int rc = pam_start(argv[1], argv[2], &conv, &pamh); rc != PAM_SUCCESS) {
        std::fprintf(stderr, "pam_host: pam_start: %d\n", rc);
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string command = line;
        if (!command.empty() && command.back() == '\n')
            command.pop_back();
        bool silent = command.find(" silent") != std::string::npos;
        int flags = silent ? PAM_SILENT : 0;
        if (command.rfind("open", 0) == 0) {
            int rc = pam_open_session(pamh, flags);
            wait_like_login(reap);
            std::printf("open %d\n", rc);
        } else if (command.rfind("close", 0) == 0) {
            if (command.find(" noconv") != std::string::npos)
                conversation_open = false;
            int rc = pam_close_session(pamh, flags);
            wait_like_login(reap);
            std::printf("close %d\n", rc);
        } else if (command.rfind("drop-root ", 0) == 0) {
            unsigned uid = 0, gid = 0;
            if (std::sscanf(command.c_str(), "drop-root %u %u", &uid, &gid) != 2 || setgroups(0, nullptr) != 0 ||
                setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                std::printf("drop failed\n");
            else
                std::printf("dropped\n");
        } else if (command.rfind("putenv ", 0) == 0) {
            // As sssd or pam_krb5 leave KRB5CCNAME for the session.
            std::printf("putenv %d\n", pam_putenv(pamh, command.c_str() + 7));
        } else if (command == "reaped") {
            std::printf("reaped %d SIGCHLD %d\n", reaped.load(), sigchld_seen.load());
        } else if (command == "end") {
            int rc = pam_end(pamh, PAM_SUCCESS);
            pamh = nullptr;
            std::printf("end %d\n", rc);
        } else {
            std::printf("unknown %s\n", command.c_str());
        }
        std::fflush(stdout);
    }
    if (pamh != nullptr)
        pam_end(pamh, PAM_SUCCESS);
    return 0;
}
