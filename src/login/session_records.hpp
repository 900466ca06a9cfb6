// SPDX-License-Identifier: MIT
// The login sessions of each user, as the PAM module records them: pure
// rules and texts, shared by the module and tarvik-session, testable
// without root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crd/user_name.hpp"
#include "system/proc_text.hpp"

// The services whose sessions are not logins when the administrator lists
// none: a cron job, and systemd's user manager, which closes its session
// from a process that has given up root, long after the last logout.
inline constexpr std::string_view default_skipped_services = "cron systemd-user";

// Whether service is named in list: names separated by blanks, tabs or new
// lines, "#" starting a comment that runs to the end of its line.
bool service_is_listed(std::string_view list, std::string_view service);

// One open session. The process is named by its pid and its start time, so
// that a pid reused by another process never matches; the token names the
// PAM handle that opened it; the mount namespace is that of the session,
// which is where its shares are mounted.
struct session_record {
    long pid;
    std::uint64_t start_time;
    std::uint64_t mount_namespace;
    std::string token;
};

// A token: 32 lower-case hexadecimal digits.
bool is_session_token(std::string_view token);

// One record a line: "PID START-TIME MOUNT-NAMESPACE TOKEN". Lines that do
// not read as a record are dropped: only root writes the file.
std::vector<session_record> parse_session_records(std::string_view text);
std::string format_session_records(const std::vector<session_record>& records);

// Whether a process in that state with that start time is the live process
// that a record names: a zombie's session has ended.
bool is_live_session(const process_stat& stat, const session_record& record);

// What one user's records become, decided from the records and whether the
// process each names is live (live[i] for records[i]), apart from reading
// and writing them.

// At the user's own open or close: the dead records of this mount
// namespace go (a dead one of another is kept for a heal there), then this
// session's record is added (open, with a token) or removed (close, by its
// token). Every open runs tarvik to mount what is missing; a close runs it
// to unmount when no record of this namespace is left.
struct own_event_decision {
    std::vector<session_record> records;
    bool run_tarvik;
};
own_event_decision decide_own_event(const std::vector<session_record>& records, const std::vector<bool>& live,
                                    std::uint64_t here, bool open, const session_record& session);

// At the heal of another user's records, in this mount namespace: their
// dead records here go, and so do dead ones of namespaces no process is in
// any more (in_use: the namespaces some process is in). Their shares here
// are unmounted first when their last record here died; the records are
// written only once that unmount ran.
struct heal_decision {
    std::vector<session_record> kept;
    bool changed;  // some record goes
    bool unmount;  // tarvik unmounts the user's shares here first
};
// Whether the heal needs in_use at all: only a dead record of another
// namespace does, and the scan of /proc costs.
bool heal_needs_namespaces(const std::vector<session_record>& records, const std::vector<bool>& live,
                           std::uint64_t here);
heal_decision decide_heal(const std::vector<session_record>& records, const std::vector<bool>& live,
                          std::uint64_t here, const std::vector<std::uint64_t>& in_use);
