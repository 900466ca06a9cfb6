// SPDX-License-Identifier: MIT
// A PAM application for the login tests, holding one PAM handle open
// across commands as sshd and login do, so that opens, closes, kills and
// refused opens can be mixed.
//   pam_host SERVICE USER [--reap-children] [--block-signals] [--thread] [--pam-thread] [--few-limits]
//            [--throwing-conversation]
// Commands on standard input, one a line; each answer is one line:
//   answer TEXT       -> "queued": TEXT (the rest of the line, blanks and all)
//                        answers the next prompt; a prompt with none queued
//                        gets no answer. Each prompt shows as "prompt: TEXT".
//   auth              -> "auth RC" (pam_authenticate)
//   acct              -> "acct RC" (pam_acct_mgmt)
//   setcred           -> "setcred RC" (pam_setcred, PAM_ESTABLISH_CRED)
//   chauthtok         -> "chauthtok RC" (pam_chauthtok, expired token only)
//   user NAME         -> "user RC": PAM_USER becomes NAME, as sudo does
//   unshare           -> "unshared": the thread calling PAM moves into a new
//                        mount namespace, as pam_namespace does
//   open [silent]     -> "open RC" after "info: TEXT" lines of the module
//   close [silent] [noconv] -> "close RC"
//   drop-root UID GID -> "dropped": gives up root for good, as systemd's
//                        user manager does before it closes its session
//   reaped            -> "reaped N SIGCHLD M": children a SIGCHLD handler
//                        of the host reaped, and SIGCHLDs it saw
//   putenv NAME=VALUE -> "putenv RC": into the PAM environment
//   end               -> "end RC" (pam_end)
//   restart           -> "restart RC": pam_end, then pam_start again, as a
//                        host that serves one login after another does;
//                        libpam unloads the modules and loads them again
//   heap              -> "heap N": the bytes the host's malloc has handed
//                        out and not been given back
//   fail N            -> "failing N": from now, the Nth (from 0; none if N
//                        is negative) of the allocations that the login
//                        module's own code asks of the host's malloc fails
//   allocations       -> "allocations N": those asked since the last "fail"
//   children          -> "children N zombies M": the processes whose parent
//                        we are, and how many of them have ended unreaped
// --reap-children: a SIGCHLD handler reaps any child, as some daemons do,
// and "open" and "close" then call wait(NULL) too, as shadow's login does.
// --block-signals: every signal blocked and SIGINT ignored, as su and login
// leave them. --thread: a second thread runs throughout, as in gdm.
// --few-limits: soft limits of 24 open files and 1 process, as a user sets
// them before su (set here, once started: su_launcher's exec as the user
// would itself be refused past the process limit, where su's is not).
// --pam-thread: every command runs in a second thread, the main one idle.
// --throwing-conversation: the conversation throws a C++ exception at any
// message, as a C++ host's may when its client has gone, and "open" then
// answers "open threw: TEXT" where the exception reached the host.
#include <security/pam_appl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <link.h>
#include <malloc.h>
#include <stdexcept>
#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sched.h>
#include <string>
#include <utility>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own figure (its allocator_interface.h, which GCC
// does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

std::atomic<std::uintptr_t> module_start{0}, module_end{0};
std::atomic<long> module_allocations{0};
std::atomic<long> failing_allocation{-1};

// The loaded module's address range.
int find_module(dl_phdr_info* info, std::size_t, void*)
{
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "pam_tarvik") == nullptr)
        return 0;
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD)
            continue;
        const std::uintptr_t from = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
        start = std::min(start, from);
        end = std::max(end, from + info->dlpi_phdr[i].p_memsz);
    }
    module_start = start;
    module_end = end;
    return 1;
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
// The host's malloc, which the module's copy of the C++ library calls for
// every allocation of the module's: the C library's, but one of the
// module's own calls may be made to fail, as in a host short of memory.
// (The sanitizer's allocator stands in for it in a sanitized build.)
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {

// Whether an allocation asked from return address caller fails.
bool fails(void* caller)
{
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    if (at < module_start.load(std::memory_order_relaxed) || at >= module_end.load(std::memory_order_relaxed))
        return false;
    return module_allocations.fetch_add(1) == failing_allocation.load();
}

} // namespace

extern "C" void* malloc(std::size_t size)
{
    return fails(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size)
{
    return fails(__builtin_return_address(0)) ? nullptr : __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    return fails(__builtin_return_address(0)) ? nullptr : __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    __libc_free(p);
}
#endif

namespace {

std::atomic<int> reaped{0};
std::atomic<int> sigchld_seen{0};
bool conversation_open = true;
std::deque<std::string> answers;
const char* service = nullptr;
const char* user = nullptr;
bool reap = false;
bool throwing_conversation = false;
int status = 0;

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
    if (throwing_conversation)
        throw std::runtime_error("the client has gone");
    auto* r = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
    if (r == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        const char* kind = messages[i]->msg_style == PAM_TEXT_INFO ? "info" : messages[i]->msg_style == PAM_ERROR_MSG ? "error" : "prompt";
        std::printf("%s: %s\n", kind, messages[i]->msg != nullptr ? messages[i]->msg : "");
        bool prompt = messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON;
        if (prompt && !answers.empty()) {
            r[i].resp = strdup(answers.front().c_str());
            answers.pop_front();
        }
    }
    std::fflush(stdout);
    *responses = r;
    return PAM_SUCCESS;
}

// The processes whose parent we are, from /proc, and the zombies among
// them.
std::pair<int, int> count_children()
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return {-1, -1};
    const std::string parent = "\nPPid:\t" + std::to_string(getpid()) + "\n";
    int n = 0, zombies = 0;
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        FILE* f = std::fopen((std::string("/proc/") + e->d_name + "/status").c_str(), "r");
        if (f == nullptr)
            continue;
        char text[4096];
        const std::size_t got = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[got] = '\0';
        if (std::strstr(text, parent.c_str()) == nullptr)
            continue;
        ++n;
        zombies += std::strstr(text, "\nState:\tZ") != nullptr;
    }
    closedir(proc);
    return {n, zombies};
}

void* idle_thread(void*)
{
    for (;;)
        pause();
    return nullptr;
}

void wait_like_login(bool reaping)
{
    if (reaping) {
        errno = 0;
        if (wait(nullptr) > 0)
            reaped++;
    }
}

// Runs the commands; in the calling thread, which is the one calling PAM.
void* serve(void*)
{
    static pam_conv conv{converse, nullptr};
    pam_handle_t* pamh = nullptr;
    if (int rc = pam_start(service, user, &conv, &pamh); rc != PAM_SUCCESS) {
        std::fprintf(stderr, "pam_host: pam_start: %d\n", rc);
        status = 2;
        return nullptr;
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
        if (command.rfind("answer ", 0) == 0) {
            answers.push_back(command.substr(7));
            std::printf("queued\n");
        } else if (command == "auth") {
            std::printf("auth %d\n", pam_authenticate(pamh, 0));
        } else if (command == "acct") {
            std::printf("acct %d\n", pam_acct_mgmt(pamh, 0));
        } else if (command == "setcred") {
            std::printf("setcred %d\n", pam_setcred(pamh, PAM_ESTABLISH_CRED));
        } else if (command == "chauthtok") {
            std::printf("chauthtok %d\n", pam_chauthtok(pamh, PAM_CHANGE_EXPIRED_AUTHTOK));
        } else if (command.rfind("user ", 0) == 0) {
            std::printf("user %d\n", pam_set_item(pamh, PAM_USER, command.substr(5).c_str()));
        } else if (command == "unshare") {
            bool moved = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            std::printf(moved ? "unshared\n" : "unshare failed\n");
        } else if (command.rfind("open", 0) == 0) {
            try {
                int rc = pam_open_session(pamh, flags);
                wait_like_login(reap);
                std::printf("open %d\n", rc);
            } catch (const std::exception& e) {
                std::printf("open threw: %s\n", e.what());
            }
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
        } else if (command == "restart") {
            if (pamh != nullptr)
                pam_end(pamh, PAM_SUCCESS);
            pamh = nullptr;
            std::printf("restart %d\n", pam_start(service, user, &conv, &pamh));
        } else if (command == "heap") {
#if defined(__SANITIZE_ADDRESS__)
            // Its allocator replaces malloc's, and keeps no mallinfo.
            std::printf("heap %zu\n", __sanitizer_get_current_allocated_bytes());
#else
            std::printf("heap %zu\n", mallinfo2().uordblks);
#endif
        } else if (command.rfind("fail ", 0) == 0) {
            dl_iterate_phdr(find_module, nullptr);
            module_allocations = 0;
            failing_allocation = std::atol(command.c_str() + 5);
            std::printf("failing %ld\n", failing_allocation.load());
        } else if (command == "children") {
            const auto [n, zombies] = count_children();
            std::printf("children %d zombies %d\n", n, zombies);
        } else if (command == "allocations") {
            std::printf("allocations %ld\n", module_allocations.load());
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
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: pam_host SERVICE USER [--reap-children] [--block-signals] [--thread] [--pam-thread] "
                   "[--few-limits] [--throwing-conversation]\n",
                   stderr);
        return 2;
    }
    service = argv[1];
    user = argv[2];
    bool pam_thread = false;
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
        } else if (option == "--throwing-conversation") {
            throwing_conversation = true;
        } else if (option == "--pam-thread") {
            pam_thread = true;
        } else if (option == "--few-limits") {
            rlimit files{}, processes{};
            if (getrlimit(RLIMIT_NOFILE, &files) != 0 || getrlimit(RLIMIT_NPROC, &processes) != 0)
                return 2;
            files.rlim_cur = 24;
            processes.rlim_cur = 1;
            if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setrlimit(RLIMIT_NPROC, &processes) != 0)
                return 2;
        } else if (option == "--thread") {
            pthread_t thread;
            pthread_create(&thread, nullptr, idle_thread, nullptr);
        } else {
            std::fprintf(stderr, "pam_host: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (pam_thread) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, serve, nullptr) != 0 || pthread_join(thread, nullptr) != 0)
            return 2;
        return status;
    }
    serve(nullptr);
    return status;
}
