// SPDX-License-Identifier: MIT
// The texts of tarvik-check's report, built from the reader's line reports,
// tarvik's own plan and what the checker found on this machine. Pure: the
// checker's run (run/check_run.hpp) prints them. No text holds a password,
// nor of a [USERS] line anything but the part that can be a user name.
#pragma once

#include <string>

#include "crd/check_rules.hpp"
#include "crd/crd_file.hpp"
#include "plan/mount_plan.hpp"

inline constexpr char check_usage[] = "usage: tarvik-check [-q] crd-file [username]\n";

inline constexpr char check_help[] =
    "usage: tarvik-check [-q] crd-file [username]\n"
    "Shows what tarvik would do with crd-file, line by line, and warns of its pitfalls.\n"
    "With username: what \"tarvik crd-file username mount\" would run, and what this\n"
    "machine would do with each mount point now. Without: the whole file, for every user.\n"
    "  -q, --quiet    print only the warnings (nothing for a clean file)\n"
    "      --upgrade  also warn of each line that older versions of tarvik read differently\n"
    "      --as-administrators  check a draft as one of the administrator's crd-files\n"
    "                 would be read: the options allowed only there count as allowed\n"
    "      --max-size=MIB  refuse a file larger than MIB mebibytes (default 64)\n"
    "      --help     print this help\n"
    "      --version  print the version\n"
    "Warnings go to standard error, the report to standard output. Exit status: 0 clean,\n"
    "1 warnings or nothing would run, 2 usage or a file that cannot be read.\n";

// The user name as a shell word: quoted when it holds more than the
// characters of ordinary user names.
std::string user_word(const char* user);

// The first token of a line as it may be shown: of what may be a user's
// line, only the part that can be a user name. user: the named one, or
// nullptr.
std::string first_shown(const char* user, const crd_line& l, bool second_hidden);

// What a line did, for the report with a user name; "" for nothing to say.
// added: the entry the line added (entry number entry_number), if it did.
std::string fate_text(const char* user, const crd_line& l, const mount_entry* added, int entry_number,
                      bool second_hidden);

// The whole file's line of a [USERS] or mount line, or "" for none.
std::string whole_file_line_text(const char* user, const crd_line& l, bool second_hidden);

// A run of lines, or pieces of one, that hold no token.
std::string blank_run_text(long first, long last, long count);

// Whole file: which entries take which secret, by line, or "" for a file
// without entries.
std::string secrets_by_line_text(const mount_table& table, bool administrators);

// Whole file, when no [USERS] line has an acceptable password but entries
// need one: they mount only with the login password.
inline constexpr char login_password_only_text[] =
    "no [USERS] line with an acceptable password: the entries that need a password mount only at a login with a "
    "password, where the login password is enabled (pam_tarvik(8))";

// With a user named, for a file that has all but the user's line and no
// entry without a password: what a login would still do.
inline constexpr char login_would_mount_text[] =
    "  a login with a password would mount its shares with that password, where the login password is enabled "
    "(pam_tarvik(8))";

// The numbered line of an entry of the plan; the line of a refused one says
// why, that of one not for the user says so.
std::string not_for_user_line(int number, const std::string& share, const char* user);
std::string refused_entry_line(int number, const std::string& share, const entry_plan& p);
std::string helper_entry_line(int number, const std::string& share, const std::string& point, const entry_plan& p);

// The ticket cache a ticket entry's helper would use: the caller's or the
// login's KRB5CCNAME if it names one of the user's, else default_cache
// (see default_ticket_cache_text).
std::string ticket_cache_line(const char* user, const std::string& default_cache);

// The cache named when no KRB5CCNAME is handed on, as the text after
// "else": name (with %{uid} and the like already put in) and where it was
// found; files "" for the library's built-in default.
std::string default_ticket_cache_text(const std::string& name, const std::string& files, bool built_in);

// What a mount point's check said, for the entry's "now" line.
std::string mount_point_now_text(mount_point_status status, int error, bool will_be_made);

// The last line of the verdict.
inline constexpr char umount_order_text[] =
    "Every caller gets the same options. With \"umount\", the mount point of every entry, skipped ones included, is "
    "unmounted in the same order.";
