// SPDX-License-Identifier: MIT
// tarvik CRD-FILE USERNAME mount|umount
//
// Mounts or unmounts a user's CIFS shares below /home/<user>. Installed
// set-user-ID root: every input is the caller's until checked. Here is what
// the process takes from its caller and what it undoes; the run itself,
// each change of identity by name, is run_tarvik's.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "plan/run_report.hpp"
#include "run/caller_output.hpp"
#include "run/tarvik_run.hpp"
#include "system/io.hpp"
#include "system/signal_policy.hpp"
#include "system/system_log.hpp"

namespace {

// For the usage line, before anything else is checked. Copied: the user
// database's own storage is overwritten by the next lookup.
std::string caller_name(uid_t caller)
{
    const passwd* pw = getpwuid(caller);
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "(unknown)";
}

} // namespace

int main(int argc, char** argv)
{
    // The caller is who started us, before the process becomes root in
    // full.
    const uid_t caller = getuid();
    const gid_t caller_gid = getgid();
    // Of the caller's environment only KRB5CCNAME is kept, checked before
    // any use, for the helpers of ticket entries; and from a root caller,
    // the descriptor of a login password. Nothing else is read: not even
    // the TZ that glibc would stamp our log lines with.
    const std::string ticket_cache_variable = taken_ticket_cache_variable(getenv("KRB5CCNAME"));
    const int login_password_fd = caller == 0 ? login_password_descriptor(getenv("TARVIK_LOGIN_PASSWORD_FD")) : -1;
    clearenv();
    ignore_caller_signals();
    // A caller who starts us with 0, 1 or 2 closed would have the crd-file
    // opened as one of them, and our messages written into it.
    if (!fill_standard_descriptors())
        return 0;
    // Nothing an ordinary caller left open reaches root: closed while the
    // process is still theirs, since a close can wait for a file system of
    // theirs. Root's runs keep theirs: one may name the login password's
    // pipe.
    if (caller != 0 && syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        // A kernel before 5.9.
        for (long fd = 3, open_max = sysconf(_SC_OPEN_MAX); fd < open_max; ++fd)
            close(static_cast<int>(fd));
    }
    // Now, while descriptors are free: a small limit of the caller's, used
    // up by the run's own work, must not cost a line later.
    open_system_log();

    if (argc != 4) {
        log_line(LOG_NOTICE, usage_log_text(caller_name(caller).c_str(), caller, argc));
        tell_caller("usage: tarvik crd-file username mount|umount \n");
        return 0;
    }
    const run_mode mode = std::strcmp(argv[3], "umount") == 0 ? run_mode::umount : run_mode::mount;
    // Read at once, whatever follows: the password must not stay in a
    // pipe.
    login_password login;
    if (login_password_fd >= 0)
        read_login_password(login_password_fd, &login);

    return run_tarvik(tarvik_call{caller, caller_gid, argv[1], argv[2], mode, ticket_cache_variable,
                                  login_password_fd >= 0 ? &login : nullptr});
}
