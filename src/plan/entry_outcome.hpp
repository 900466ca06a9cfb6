// SPDX-License-Identifier: MIT
// What became of one crd-file entry: told by the runner, worded by the
// report.
#pragma once

#include <string>

#include "crd/mount_options.hpp"
#include "plan/mount_point_rules.hpp"

enum class entry_status {
    share_refused,        // share_problem() named why
    name_refused,         // refusal_text holds mount_name_problem()
    options_refused,      // options tells which and why
    no_password,          // it needs a password the run lacks; no_password tells why
    credentials_refused,  // its credentials file may not be used; refusal_text and error tell why
    mount_point_refused,  // check tells why
    too_many_mounts,      // mounts_held tells how many the user holds
    intent_not_logged,    // the log line before the action could not be written
    helper_ran,           // wait_status tells how it ended
    helper_not_started,   // error tells why
    helper_timed_out,     // ended with its process group after time_limit seconds
    server_timed_out,     // skipped: a helper for the same server timed out in this run
    no_ticket,            // skipped: an earlier ticket entry's helper found no ticket of the user's
    unmounted,
    umount_failed,        // error tells why
    // Unmounting: its mount point does not exist, or it is not for the
    // user and holds no mount; nothing is said, to the user or the log.
    nothing_to_unmount,
};

// Why an entry that needs a password has none in this run.
enum class no_password_reason {
    no_file_password,         // the crd-file has no line for the user, and no login password came
    login_without_password,   // the login was made without one (a key, a ticket)
    login_password_too_long,  // longer than a password field holds
    login_password_refused,   // the server refused it for an earlier share of this run
};

// The reason in the words of the log, tarvik-check and the caller.
const char* no_password_text(no_password_reason reason);

struct entry_outcome {
    entry_status status = entry_status::mount_point_refused;
    // share_refused, name_refused, credentials_refused: why, in words
    const char* refusal_text = nullptr;
    no_password_reason no_password = no_password_reason::no_file_password;  // for no_password
    mount_point_check check{};
    int wait_status = 0;
    int error = 0;
    int mounts_held = 0;
    std::string helper_last_line;  // the helper's last line of output, as it wrote it
    option_error options{};        // for options_refused: which and why
    bool made_mount_point = false;  // it was missing, and made for the user
    bool ticket = false;            // it mounts with the user's Kerberos ticket
    // The helper said the kernel found no key: for a ticket entry, no
    // ticket of the user's; for a password, no usable password.
    bool no_key = false;
    // The server refused the password (mount error 13).
    bool password_refused = false;
    int time_limit = 0;     // for helper_timed_out: the helper's time limit in seconds
    // The helper, or a process it left, had not ended kill_reap_grace_seconds
    // after SIGKILL: stuck in the kernel, it was left to be reaped.
    bool left_running = false;
};
