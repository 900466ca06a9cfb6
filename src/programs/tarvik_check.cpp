// SPDX-License-Identifier: MIT
// tarvik-check [-q] CRD-FILE [USERNAME]
//
// Shows what tarvik would do with a crd-file, line by line and why, and warns
// of the format's silent pitfalls (crd/check_rules.*). Uses tarvik's own
// reader, opener, plan (the entry rules, options and commands) and mount
// point checks. It is never installed set-user-ID: it reads with its
// caller's rights. It prints no password, and of a [USERS] line nothing but
// the user name.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "system/build_settings.hpp"
#include "run/caller.hpp"
#include "crd/check_rules.hpp"
#include "crd/crd_file.hpp"
#include "run/crd_open.hpp"
#include "run/credentials_file.hpp"
#include "crd/escape.hpp"
#include "plan/mount_plan.hpp"
#include "run/mount_point.hpp"
#include "run/tarvik_copies.hpp"
#include "crd/user_name.hpp"

namespace {

constexpr char usage[] = "usage: tarvik-check [-q] crd-file [username]\n";

// No crd-file comes near this: a larger file is a mistake, or a sparse
// file that would keep the check reading for ever.
constexpr unsigned long default_max_mib = 64;

constexpr char help[] =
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

std::string shown(crd_text t)
{
    return escape_text(t.data, t.size);
}

struct section_range {
    crd_section section;
    long first, last;
};

struct checker {
    std::string file;
    const char* user;  // nullptr: no user named
    bool quiet = false;
    bool upgrade = false;     // --upgrade: tell what older versions read differently
    long older_versions = 0;  // lines of that kind not told
    int warnings = 0;
    long last_line = 0;
    int entries = 0;
    std::vector<section_range> sections;
    check_rules rules;
    // crd-file lines of entries whose mount name may be a password
    std::vector<long> hidden_lines;
    // A run of lines without a token, told once: a sparse file is
    // millions of them.
    long blank_first = 0, blank_last = 0, blank_count = 0;
    crd_section blank_section = crd_section::none;

    void warn(long line, const std::string& text, const std::string& note_text = "")
    {
        if (line > 0)
            std::fprintf(stderr, "%s:%ld: warning: %s\n", file.c_str(), line, text.c_str());
        else
            std::fprintf(stderr, "%s: warning: %s\n", file.c_str(), text.c_str());
        if (!note_text.empty() && line > 0)
            std::fprintf(stderr, "%s:%ld: note: %s\n", file.c_str(), line, note_text.c_str());
        else if (!note_text.empty())
            std::fprintf(stderr, "%s: note: %s\n", file.c_str(), note_text.c_str());
        ++warnings;
    }
    void report(const diagnostic& d)
    {
        // A new file is no worse for what an older tarvik made of it.
        if (d.older_versions && !upgrade) {
            ++older_versions;
            return;
        }
        warn(d.line, d.text, d.note);
    }
    void say(long line, crd_section section, const std::string& text) const
    {
        if (!quiet)
            std::printf("%s:%ld: %s %s\n", file.c_str(), line, section_name(section), text.c_str());
    }
    bool hidden(long line) const
    {
        return std::find(hidden_lines.begin(), hidden_lines.end(), line) != hidden_lines.end();
    }
    void flush_blanks()
    {
        if (blank_count == 1)
            say(blank_first, blank_section, "ignored: holds no token");
        else if (blank_count > 1 && blank_first == blank_last)
            say(blank_first, blank_section,
                "ignored: " + std::to_string(blank_count) + " pieces of this line hold no token");
        else if (blank_count > 1)
            say(blank_first, blank_section,
                "ignored: " + std::to_string(blank_count) + " lines in a row hold no token, to line " +
                    std::to_string(blank_last));
        blank_count = 0;
    }
};

// The first token as it may be shown: of what may be a user's line, only
// the part that can be a user name.
std::string first_shown(const checker& c, const crd_line& l, bool second_hidden)
{
    // A later piece of a long line may begin inside a password.
    if ((l.before == crd_section::users || second_hidden) && l.continued &&
        !(c.user != nullptr && text_equals(l.first, c.user)))
        return "(part of a long line)";
    if (l.before == crd_section::users || second_hidden)
        return shown_user_name(l.first);
    return shown(l.first);
}

// What the line did, for the report with a user name.
std::string fate_text(const checker& c, const crd_line& l, const mount_table& table, bool second_hidden)
{
    std::string name = first_shown(c, l, second_hidden);
    switch (l.fate) {
    case line_fate::outside:
        return "";
    case line_fate::blank:
        return "";
    case line_fate::took_mount_cmd:
        return "mount command entry; the section ends";
    case line_fate::added_entry: {
        const mount_entry& e = table.entries[c.entries - 1];
        if (second_hidden)
            return "entry " + std::to_string(c.entries) + ": share " + name + ", mount point /home/" +
                   escape_text(c.user) + "/(hidden)";
        return "entry " + std::to_string(c.entries) + ": share " + escape_name(e.share) + ", mount point " +
               escape_name(e.mount_point);
    }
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

struct run_context {
    checker* c;
    const mount_table* table;
};

void on_line(void* context, const crd_line& l)
{
    auto* ctx = static_cast<run_context*>(context);
    checker& c = *ctx->c;
    if (l.fate == line_fate::added_entry)
        ++c.entries;
    c.last_line = l.line_number;

    // Section ranges: from the header line to the line before the next
    // header, or to the line that ended the section.
    if (!c.sections.empty() && c.sections.back().last == 0 && (l.header || l.after != l.before))
        c.sections.back().last = l.header && l.after != crd_section::none && l.fate != line_fate::took_mount_cmd &&
                                         l.fate != line_fate::found_user && l.fate != line_fate::added_entry
                                     ? l.line_number - 1
                                     : l.line_number;
    if (l.header && l.after != crd_section::none)
        c.sections.push_back(section_range{l.after, l.line_number, 0});

    line_verdict verdict = check_line(c.rules, l);
    for (const diagnostic& d : verdict.diagnostics)
        c.report(d);
    bool hide = verdict.second_hidden && l.second.size > 0;
    if (hide && l.fate == line_fate::added_entry)
        c.hidden_lines.push_back(l.line_number);

    if (c.user != nullptr) {
        if (l.fate == line_fate::blank && !l.header) {
            if (c.blank_count++ == 0) {
                c.blank_first = l.line_number;
                c.blank_section = l.before;
            }
            c.blank_last = l.line_number;
            return;
        }
        c.flush_blanks();
        std::string what = fate_text(c, l, *ctx->table, hide);
        bool header_only = l.header && (l.fate == line_fate::outside || l.fate == line_fate::blank ||
                                        l.fate == line_fate::no_mount_name || l.fate == line_fate::other_user);
        if (!what.empty() && !header_only)
            c.say(l.line_number, l.before, what);
        if (l.header)
            c.say(l.line_number, l.after, "opens the section");
        return;
    }
    if (l.before == crd_section::users && l.first.size > 0 && !l.header)
        c.say(l.line_number, l.before, "user " + first_shown(c, l, hide));
    if ((l.before == crd_section::mounts || l.before == crd_section::mounts_user) && l.second.size > 0)
        c.say(l.line_number, l.before,
              "mount line: share " + first_shown(c, l, hide) +
                  (l.before == crd_section::mounts_user ? " followed by the user name" : "") + ", mount name " +
                  (hide ? std::string("(hidden)") : shown(l.second)));
}

void check_file_mode(checker& c, const struct stat& st)
{
    // The file holds passwords.
    if ((st.st_mode & 066) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        c.warn(0, std::string("mode ") + mode + ": readable or writable by group or others, but it holds passwords",
               "make it root:root, mode 0600");
    }
    if (st.st_uid != 0)
        c.warn(0, "not owned by root, but it holds passwords", "make it root:root, mode 0600");
}

std::string mount_point_now(int home_fd, const char* name, const entry_plan& p, run_mode mode, uid_t owner,
                            const user_account& account)
{
    // As tarvik does: nothing inside a home on a user's file system is
    // looked at, where a lookup could wait for good.
    const mount_point_status home_file_system = check_file_system_of(home_fd);
    if (home_file_system != mount_point_status::ok)
        return mount_point_status_text(home_file_system);
    mount_point_check check = check_mount_point(home_fd, name, mode, owner, tarvik_umount_types);
    if (check.fd >= 0)
        close(check.fd);
    // tarvik makes it for the user, in a home of theirs, where the plan
    // allows.
    if (mode == run_mode::mount && check.status == mount_point_status::missing && p.may_make &&
        home_takes_mount_points(home_fd, account.uid) == 0)
        return "no such directory, will be made";
    std::string s = check.status == mount_point_status::ok ? "goes ahead" : mount_point_status_text(check.status);
    if (check.error != 0)
        s += std::string(" (") + std::strerror(check.error) + ")";
    return s;
}

// The user name as a shell word: quoted when it holds more than the
// characters of ordinary user names.
std::string user_word(const char* user)
{
    // "$" is a user name's, but the shell's too.
    for (const char* p = user; *p != '\0'; ++p) {
        if (!is_user_name_char(static_cast<unsigned char>(*p)) || *p == '$')
            return shell_quoted(user);
    }
    return *user == '\0' ? shell_quoted(user) : user;
}

// A source that refuses to read past a size: the file may grow, or be a
// sparse file larger than its st_size said when it was opened.
struct bounded_source {
    int fd;
    unsigned long long left;
    bool too_large = false;
};

long read_bounded(void* context, char* buffer, std::size_t size)
{
    auto* b = static_cast<bounded_source*>(context);
    crd_source inner = crd_source_from_fd(&b->fd);
    long n = inner.read(inner.context, buffer, size);
    if (n > 0 && static_cast<unsigned long long>(n) > b->left) {
        b->too_large = true;
        return -1;
    }
    if (n > 0)
        b->left -= static_cast<unsigned long long>(n);
    return n;
}

// What `tarvik FILE USER mount` would start; true when it would start any.
bool print_verdict(checker& c, const char* path, found_flags found, const mount_table& table,
                   const user_credentials& credentials, bool administrators)
{
    // A command the administrator may paste: the file's real name, quoted.
    std::string run = "tarvik " + shell_quoted(path) + " " + user_word(c.user) + " mount";
    const bool file_password = (found & have_user) != 0;
    const bool tickets =
        table_has_ticket_entry(table, administrators) || table_has_credentials_entry(table, administrators);
    if ((found & found_complete) != found_complete &&
        ((found & (have_mount_cmd | have_mount)) != (have_mount_cmd | have_mount) || !tickets)) {
        std::string user_missing = "no acceptable [USERS] line for " + escape_text(c.user);
        std::string missing = missing_parts(found, {missing_mount_cmd, missing_mount, user_missing.c_str()}, "; ");
        std::fprintf(stderr, "%s would run nothing: %s\n", run.c_str(), missing.c_str());
        if ((found & (have_mount_cmd | have_mount)) == (have_mount_cmd | have_mount))
            std::fprintf(stderr, "  a login with a password would mount its shares with that password, where the "
                                 "login password is enabled (pam_tarvik(8))\n");
        return false;
    }
    // tarvik's own plan: the same share, mount-name and option rules, and
    // the same commands. The quiet check needs no account: it only asks
    // whether any entry is planned.
    // An entry only for some groups asks the user database, as tarvik does.
    const std::vector<std::string> group_names = table_group_names(table, administrators);
    const bool groups_needed = !group_names.empty();
    user_account account = c.quiet && !groups_needed ? user_account{} : look_up_account(c.user);
    const std::vector<std::string> groups =
        account.known ? user_groups_among(c.user, account.gid, group_names) : std::vector<std::string>();
    run_secrets secrets{};
    secrets.user = c.user;
    secrets.file = file_password ? &credentials : nullptr;
    const mount_plan plan = plan_mount_table(table, run_mode::mount, account, secrets, tarvik_mount_helper,
                                             administrators, groups_needed && account.known ? &groups : nullptr);
    if (c.quiet)
        return std::any_of(plan.entries.begin(), plan.entries.end(),
                           [](const entry_plan& p) { return !p.refusal && !p.not_for_user; });
    // tarvik checks the user's ownership whoever runs it, the login module
    // included. The label says whose rights the rest of the check had: the
    // user's when the user runs it, else root's run.
    uid_t owner = mount_point_owner(account.known, account.uid, 0);
    bool as_user = account.known && getuid() == account.uid;
    std::printf("%s would run, in this order:\n", run.c_str());
    if (!account.known)
        std::printf("  no account %s in the user database: the options get no uid= and gid=\n",
                    escape_text(c.user).c_str());
    bool any = false;
    bool home_reported = false;
    int number = 0;
    for (const entry_plan& p : plan.entries) {
        const mount_entry& e = *p.entry;
        ++number;
        bool hidden = c.hidden(e.line_number);
        std::string share = hidden ? shown_user_name(crd_text{e.share, std::strlen(e.share)}) : escape_name(e.share);
        // tarvik says nothing of it, to the user or the log.
        if (p.not_for_user) {
            std::printf("  %d. share %s: not for %s (x-tarvik.users or x-tarvik.groups): left out without a word\n",
                        number, share.c_str(), escape_text(c.user).c_str());
            continue;
        }
        if (p.refusal) {
            std::printf("  %d. share %s: skipped, %s%s\n", number, share.c_str(), plan_refusal_text(p).c_str(),
                        *p.refusal == entry_status::no_password
                            ? "; a login with a password mounts it with that password, where the login password is "
                              "enabled"
                            : "");
            continue;
        }
        const command& cmd = p.helper;
        std::string point = hidden ? "/home/" + escape_text(c.user) + "/(hidden)" : escape_name(e.mount_point);
        const bool ticket = p.secret == entry_secret::ticket;
        const bool service = p.secret == entry_secret::credentials_file;
        std::printf("  %d. %s: share %s, mount point %s, options %s, %s\n", number, cmd.path.c_str(), share.c_str(),
                    point.c_str(), escape_text(cmd.arguments.back().c_str()).c_str(),
                    ticket    ? "the user's own Kerberos ticket, no password"
                    : service ? "the service account's name and password from the credentials file"
                              : "password (hidden)");
        if (service) {
            // As tarvik checks it before the mount; without root's rights
            // perhaps not at all.
            const credentials_file_check check = check_credentials_file(p.credentials_file.c_str());
            std::string why = check.problem == nullptr ? "may be used" : check.problem;
            if (check.error != 0)
                why += std::string(": ") + std::strerror(check.error);
            std::printf("     credentials file %s: %s\n", escape_text(p.credentials_file.c_str()).c_str(), why.c_str());
            if (check.problem != nullptr && check.error != EACCES)
                c.warn(e.line_number, why + ": tarvik skips this entry",
                       "make it root:root, mode 0600, in directories of root's that no one else may write");
        }
        if (ticket)
            std::printf("     ticket cache: the caller's or the login's KRB5CCNAME if it names a cache of %s's own, "
                        "else krb5.conf's default_ccache_name, else FILE:/tmp/krb5cc_%s\n",
                        escape_text(c.user).c_str(), account.known ? std::to_string(account.uid).c_str() : "UID");
        any = true;
        if (hidden) {
            std::printf("     now: not checked, the mount name may be a password\n");
            continue;
        }
        const char* name = nullptr;
        int home_fd = open_home_of(e.mount_point, &name);
        if (home_fd < 0) {
            int error = errno;
            if (!home_reported)
                std::printf("     now: cannot open %s: %s; no mount point checked\n", escape_text(p.home.c_str()).c_str(),
                            std::strerror(error));
            home_reported = true;
            continue;
        }
        std::printf("     now, as run by %s: mount: %s; umount: %s\n", as_user ? escape_text(c.user).c_str() : "root",
                    mount_point_now(home_fd, name, p, run_mode::mount, owner, account).c_str(),
                    mount_point_now(home_fd, name, p, run_mode::umount, owner, account).c_str());
        close(home_fd);
    }
    // An unmount checks only what the mount point holds: a skipped entry's
    // mount point is unmounted too.
    std::printf("Every caller gets the same options. With \"umount\", the mount point of every entry, skipped ones "
                "included, is unmounted in the same order.\n");
    return any;
}

} // namespace

int main(int argc, char** argv)
{
    checker c;
    unsigned long max_mib = default_max_mib;
    bool as_administrators = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (std::strcmp(argv[arg], "--") == 0) {
            ++arg;
            break;
        }
        if (std::strcmp(argv[arg], "-q") == 0 || std::strcmp(argv[arg], "--quiet") == 0) {
            c.quiet = true;
        } else if (std::strcmp(argv[arg], "--upgrade") == 0) {
            c.upgrade = true;
        } else if (std::strcmp(argv[arg], "--as-administrators") == 0) {
            as_administrators = true;
        } else if (std::strncmp(argv[arg], "--max-size=", 11) == 0) {
            const char* value = argv[arg] + 11;
            char* end = nullptr;
            errno = 0;
            unsigned long mib = std::strtoul(value, &end, 10);
            if (errno != 0 || end == value || *end != '\0' || value[0] == '-' || mib == 0 || mib > (1UL << 20)) {
                std::fprintf(stderr, "tarvik-check: --max-size takes a number of MiB from 1 to 1048576, not %s\n%s",
                             escape_text(value).c_str(), usage);
                return 2;
            }
            max_mib = mib;
        } else if (std::strcmp(argv[arg], "--help") == 0) {
            std::fputs(help, stdout);
            return 0;
        } else if (std::strcmp(argv[arg], "--version") == 0) {
            std::printf("tarvik-check %s\n", tarvik_version);
            return 0;
        } else {
            std::fprintf(stderr, "tarvik-check: unknown option %s\n%s", escape_text(argv[arg]).c_str(), usage);
            return 2;
        }
    }
    c.warnings += warn_of_other_tarvik_builds(getenv("PATH"));
    int operands = argc - arg;
    if (operands != 1 && operands != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* path = argv[arg];
    c.file = escape_text(path);
    c.user = operands == 2 ? argv[arg + 1] : nullptr;
    c.rules.file = path;
    c.rules.user = c.user != nullptr ? c.user : "";

    // tarvik's own opener: an administrator asked to check a user's file
    // must not open a device, a FIFO or a pseudo file for them.
    // Told whether it is one of the administrator's crd-files, as tarvik
    // is: only those may give every option.
    crd_open_result opened = open_crd_file(path, crd_reader{getuid(), getgid(), tarvik_crd_file, tarvik_crd_dir});
    struct stat st;
    if (opened.status == crd_open_status::ok && fstat(opened.fd.get(), &st) != 0) {
        opened.error = errno;
        opened.status = crd_open_status::cannot_open;
    }
    if (opened.status != crd_open_status::ok) {
        if (opened.status == crd_open_status::cannot_open && opened.error != 0)
            std::fprintf(stderr, "tarvik-check: %s: %s\n", c.file.c_str(), std::strerror(opened.error));
        else
            std::fprintf(stderr, "tarvik-check: %s: %s (tarvik reads none)\n", c.file.c_str(),
                         crd_open_status_text(opened.status));
        return 2;
    }

    unsigned long long max_size = static_cast<unsigned long long>(max_mib) << 20;
    if (static_cast<unsigned long long>(st.st_size) > max_size) {
        std::fprintf(stderr, "tarvik-check: %s: %lld bytes, larger than any crd-file (limit %lu MiB, see --max-size)\n",
                     c.file.c_str(), static_cast<long long>(st.st_size), max_mib);
        return 2;
    }

    if (c.user != nullptr) {
        caller_status status = check_caller(path, c.user, 0);
        if (status != caller_status::ok) {
            const char* what = status == caller_status::path_too_long ? "the crd-file path" : "the username";
            std::fprintf(stderr, "tarvik would refuse %s: %s\n", what, caller_status_text(status));
            return 1;
        }
    }
    check_file_mode(c, st);
    // A draft checked before it is installed as the administrator's: read
    // as tarvik would read it there. Said first, as the whole report
    // depends on it.
    bool administrators = opened.administrators || as_administrators;
    if (as_administrators && !opened.administrators && !c.quiet)
        std::printf("%s: checked as a draft of the administrator's crd-file (--as-administrators): the options allowed "
                    "only there count as allowed, as in %s or a file directly in %s; from here tarvik refuses "
                    "them\n",
                    c.file.c_str(), tarvik_crd_file, tarvik_crd_dir);
    c.rules.administrators = administrators;

    mount_table table;
    user_credentials credentials;
    run_context context{&c, &table};
    crd_observer observer{nullptr, on_line, &context};
    bounded_source bounded{opened.fd.get(), max_size};
    crd_source source{read_bounded, &bounded};
    found_flags found = read_crd_file(source, c.user ? c.user : "", table, credentials, &observer);
    opened.fd.reset();
    if (bounded.too_large) {
        explicit_bzero(&credentials, sizeof credentials);
        std::fprintf(stderr, "tarvik-check: %s: grew past %lu MiB while read, larger than any crd-file (see "
                             "--max-size)\n", c.file.c_str(), max_mib);
        return 2;
    }
    c.flush_blanks();
    for (const diagnostic& d : check_end(c.rules))
        c.report(d);

    bool would_run = true;
    if (c.user != nullptr) {
        would_run = print_verdict(c, path, found, table, credentials, administrators);
    } else {
        if (!c.quiet) {
            std::printf("sections:");
            for (const section_range& r : c.sections)
                std::printf(" %s lines %ld-%ld;", section_name(r.section), r.first,
                            r.last != 0 ? r.last : c.last_line);
            std::printf("%s\n", c.sections.empty() ? " none" : "");
        }
        std::string missing = missing_for_everyone(found, c.rules);
        if (!missing.empty()) {
            std::fprintf(stderr, "%s: no user could mount anything with it: %s\n", c.file.c_str(), missing.c_str());
            would_run = false;
        }
    }
    explicit_bzero(&credentials, sizeof credentials);
    if (c.older_versions > 0 && !c.quiet)
        std::printf("%ld line%s read differently by older versions of tarvik: see --upgrade\n", c.older_versions,
                    c.older_versions == 1 ? " is" : "s are");
    if (c.warnings > 0)
        std::fprintf(stderr, "%d warning%s\n", c.warnings, c.warnings == 1 ? "" : "s");
    return c.warnings == 0 && would_run ? 0 : 1;
}
