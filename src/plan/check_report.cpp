// SPDX-License-Identifier: MIT
#include "plan/check_report.hpp"

#include <cstring>

#include "crd/entry_rules.hpp"
#include "crd/escape.hpp"
#include "crd/mount_options.hpp"
#include "crd/user_name.hpp"

namespace {

std::string shown(crd_text t)
{
    return escape_text(t.data, t.size);
}

// "line 4" or "lines 4, 5, 9".
std::string lines_text(const std::vector<long>& lines)
{
    std::string s = lines.size() == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < lines.size(); ++i)
        s += (i > 0 ? ", " : "") + std::to_string(lines[i]);
    return s;
}

} // namespace

std::string user_word(const char* user)
{
    // "$" is a user name's, but the shell's too.
    for (const char* p = user; *p != '\0'; ++p) {
        if (!is_user_name_char(static_cast<unsigned char>(*p)) || *p == '$')
            return shell_quoted(user);
    }
    return *user == '\0' ? shell_quoted(user) : user;
}

std::string first_shown(const char* user, const crd_line& l, bool second_hidden)
{
    // A later piece of a long line may begin inside a password.
    if ((l.before == crd_section::users || second_hidden) && l.continued &&
        !(user != nullptr && text_equals(l.first, user)))
        return "(part of a long line)";
    if (l.before == crd_section::users || second_hidden)
        return shown_user_name(l.first);
    return shown(l.first);
}

std::string fate_text(const char* user, const crd_line& l, const mount_entry* added, int entry_number,
                      bool second_hidden)
{
    std::string name = first_shown(user, l, second_hidden);
    switch (l.fate) {
    case line_fate::outside:
    case line_fate::blank:
        return "";
    case line_fate::took_mount_cmd:
        return "mount command entry; the section ends";
    case line_fate::added_entry:
        if (second_hidden)
            return "entry " + std::to_string(entry_number) + ": share " + name + ", mount point /home/" +
                   escape_text(user) + "/(hidden)";
        return "entry " + std::to_string(entry_number) + ": share " + escape_name(added->share) + ", mount point " +
               escape_name(added->mount_point);
    case line_fate::left_out:
        return std::string("ignored: entry left out, ") + left_out_text(l.reason);
    case line_fate::no_mount_name:
        return "ignored: no mount name";
    case line_fate::bad_mount_name:
        return "ignored: mount name is not a single path component";
    case line_fate::found_user:
        return "user " + name + " found with a password; the section ends";
    case line_fate::user_without_password:
        return "ignored: the line of " + name + " holds no password";
    case line_fate::password_not_accepted:
        return "ignored: the password of " + name + " is not accepted";
    case line_fate::other_user:
        return "ignored: line of " + name;
    }
    return "";
}

std::string whole_file_line_text(const char* user, const crd_line& l, bool second_hidden)
{
    if (l.before == crd_section::users && l.first.size > 0 && !l.header)
        return "user " + first_shown(user, l, second_hidden);
    if ((l.before == crd_section::mounts || l.before == crd_section::mounts_user) && l.second.size > 0)
        return "mount line: share " + first_shown(user, l, second_hidden) +
               (l.before == crd_section::mounts_user ? " followed by the user name" : "") + ", mount name " +
               (second_hidden ? std::string("(hidden)") : shown(l.second));
    return "";
}

std::string blank_run_text(long first, long last, long count)
{
    if (count == 1)
        return "ignored: holds no token";
    if (first == last)
        return "ignored: " + std::to_string(count) + " pieces of this line hold no token";
    return "ignored: " + std::to_string(count) + " lines in a row hold no token, to line " + std::to_string(last);
}

std::string secrets_by_line_text(const mount_table& table, bool administrators)
{
    std::vector<long> tickets, services, passwords;
    const int count = table.count < MAX_MOUNTS ? table.count : MAX_MOUNTS;
    for (int i = 0; i < count; ++i) {
        const mount_entry& e = table.entries[i];
        option_set set;
        option_error error;
        // A refused entry takes none: its warning says why.
        if (!entry_option_set(table, e, administrators, &set, &error))
            continue;
        if (!credentials_path(set).empty())
            services.push_back(e.line_number);
        else if (selects_ticket(set))
            tickets.push_back(e.line_number);
        else
            passwords.push_back(e.line_number);
    }
    std::string s;
    auto add = [&](const char* what, const std::vector<long>& lines) {
        if (!lines.empty())
            s += (s.empty() ? "" : "; ") + std::string(what) + ": " + lines_text(lines);
    };
    add("the user's Kerberos ticket", tickets);
    add("a service account's credentials file", services);
    add("a password, from the user's [USERS] line or the login", passwords);
    return s.empty() ? "" : "entries by secret: " + s;
}

std::string not_for_user_line(int number, const std::string& share, const char* user)
{
    return "  " + std::to_string(number) + ". share " + share + ": not for " + escape_text(user) +
           " (x-tarvik.users or x-tarvik.groups): left out without a word";
}

std::string refused_entry_line(int number, const std::string& share, const entry_plan& p)
{
    return "  " + std::to_string(number) + ". share " + share + ": skipped, " + plan_refusal_text(p) +
           (*p.refusal == entry_status::no_password
                ? "; a login with a password mounts it with that password, where the login password is enabled"
                : "");
}

std::string helper_entry_line(int number, const std::string& share, const std::string& point, const entry_plan& p)
{
    const command& cmd = p.helper;
    return "  " + std::to_string(number) + ". " + cmd.path + ": share " + share + ", mount point " + point +
           ", options " + escape_text(cmd.arguments.back().c_str()) + ", " +
           (p.secret == entry_secret::ticket             ? "the user's own Kerberos ticket, no password"
            : p.secret == entry_secret::credentials_file ? "the service account's name and password from the "
                                                           "credentials file"
                                                         : "password (hidden)");
}

std::string ticket_cache_line(const char* user, const std::string& default_cache)
{
    return "     ticket cache: the caller's or the login's KRB5CCNAME if it names a cache of " + escape_text(user) +
           "'s own, else " + default_cache;
}

std::string default_ticket_cache_text(const std::string& name, const std::string& files, bool built_in)
{
    const std::string shown_name = escape_text(name.c_str());
    if (!built_in)
        return shown_name + " (default_ccache_name in " + escape_text(files.c_str()) + ")";
    if (files.empty())
        return shown_name + " (the built-in default: no krb5.conf could be read)";
    return shown_name + " (the built-in default: no default_ccache_name in " + escape_text(files.c_str()) + ")";
}

std::string mount_point_now_text(mount_point_status status, int error, bool will_be_made)
{
    if (will_be_made)
        return "no such directory, will be made";
    std::string s = status == mount_point_status::ok ? "goes ahead" : mount_point_status_text(status);
    if (error != 0)
        s += std::string(" (") + std::strerror(error) + ")";
    return s;
}
