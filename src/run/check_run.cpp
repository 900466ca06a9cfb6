// SPDX-License-Identifier: MIT
#include "run/check_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crd/check_rules.hpp"
#include "crd/crd_file.hpp"
#include "crd/escape.hpp"
#include "plan/check_report.hpp"
#include "plan/mount_plan.hpp"
#include "run/caller.hpp"
#include "run/crd_open.hpp"
#include "run/credentials_file.hpp"
#include "run/krb5_config.hpp"
#include "run/mount_point.hpp"
#include "system/build_settings.hpp"

namespace {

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
        if (blank_count > 0)
            say(blank_first, blank_section, blank_run_text(blank_first, blank_last, blank_count));
        blank_count = 0;
    }
};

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

    if (c.user == nullptr) {
        const std::string what = whole_file_line_text(c.user, l, hide);
        if (!what.empty())
            c.say(l.line_number, l.before, what);
        return;
    }
    if (l.fate == line_fate::blank && !l.header) {
        if (c.blank_count++ == 0) {
            c.blank_first = l.line_number;
            c.blank_section = l.before;
        }
        c.blank_last = l.line_number;
        return;
    }
    c.flush_blanks();
    const mount_entry* added = l.fate == line_fate::added_entry ? &ctx->table->entries[c.entries - 1] : nullptr;
    std::string what = fate_text(c.user, l, added, c.entries, hide);
    bool header_only = l.header && (l.fate == line_fate::outside || l.fate == line_fate::blank ||
                                    l.fate == line_fate::no_mount_name || l.fate == line_fate::other_user);
    if (!what.empty() && !header_only)
        c.say(l.line_number, l.before, what);
    if (l.header)
        c.say(l.line_number, l.after, "opens the section");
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
    const bool made = mode == run_mode::mount && check.status == mount_point_status::missing && p.may_make &&
                      home_takes_mount_points(home_fd, account.uid) == 0;
    return mount_point_now_text(check.status, check.error, made);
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

// Whether the entry would be mounted by some login of the user's: one
// that lacks only a password is, at a login made with one.
bool would_mount(const entry_plan& p)
{
    return !p.not_for_user && (!p.refusal || *p.refusal == entry_status::no_password);
}

// The service account's file, as tarvik checks it before the mount;
// without root's rights perhaps not at all.
void print_credentials_check(checker& c, const entry_plan& p)
{
    const credentials_file_check check = check_credentials_file(p.credentials_file.c_str());
    std::string why = check.problem == nullptr ? "may be used" : check.problem;
    if (check.error != 0)
        why += std::string(": ") + std::strerror(check.error);
    std::printf("     credentials file %s: %s\n", escape_text(p.credentials_file.c_str()).c_str(), why.c_str());
    if (check.problem != nullptr && check.error != EACCES)
        c.warn(p.entry->line_number, why + ": tarvik skips this entry",
               "make it root:root, mode 0600, in directories of root's that no one else may write");
}

// What `tarvik FILE USER mount` would start; true when some login of the
// user's would mount anything.
// What this machine would do with an entry's mount point now, by mount and
// by unmount; a home that cannot be opened is told once.
void print_mount_point_now(const checker& c, const entry_plan& p, bool as_user, uid_t owner,
                           const user_account& account, bool* home_reported)
{
    const char* name = nullptr;
    int home_fd = open_home_of(p.entry->mount_point, &name);
    if (home_fd < 0) {
        int error = errno;
        if (!*home_reported)
            std::printf("     now: cannot open %s: %s; no mount point checked\n", escape_text(p.home.c_str()).c_str(),
                        std::strerror(error));
        *home_reported = true;
        return;
    }
    std::printf("     now, as run by %s: mount: %s; umount: %s\n", as_user ? escape_text(c.user).c_str() : "root",
                mount_point_now(home_fd, name, p, run_mode::mount, owner, account).c_str(),
                mount_point_now(home_fd, name, p, run_mode::umount, owner, account).c_str());
    close(home_fd);
}

bool print_verdict(checker& c, const char* path, found_flags found, const mount_table& table,
                   const user_credentials& credentials, bool administrators)
{
    // A command the administrator may paste: the file's real name, quoted.
    std::string run = "tarvik " + shell_quoted(path) + " " + user_word(c.user) + " mount";
    const bool file_password = (found & have_user) != 0;
    const bool entries = (found & (have_mount_cmd | have_mount)) == (have_mount_cmd | have_mount);
    const bool tickets =
        table_has_ticket_entry(table, administrators) || table_has_credentials_entry(table, administrators);
    if ((found & found_complete) != found_complete && (!entries || !tickets)) {
        std::string user_missing = "no acceptable [USERS] line for " + escape_text(c.user);
        std::string missing = missing_parts(found, {missing_mount_cmd, missing_mount, user_missing.c_str()}, "; ");
        // Without the user's line, a login with a password still mounts:
        // no fault of the file's.
        if (entries) {
            if (!c.quiet)
                std::printf("%s would run nothing: %s\n%s\n", run.c_str(), missing.c_str(), login_would_mount_text);
            return true;
        }
        std::fprintf(stderr, "%s would run nothing: %s\n", run.c_str(), missing.c_str());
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
        return std::any_of(plan.entries.begin(), plan.entries.end(), would_mount);
    // tarvik checks the user's ownership whoever runs it, the login module
    // included. The label says whose rights the rest of the check had: the
    // user's when the user runs it, else root's run.
    uid_t owner = mount_point_owner(account.known, account.uid, 0);
    bool as_user = account.known && getuid() == account.uid;
    const std::string uid_text = account.known ? std::to_string(account.uid) : "UID";
    std::printf("%s would run, in this order:\n", run.c_str());
    if (!account.known)
        std::printf("  no account %s in the user database: the options get no uid= and gid=\n",
                    escape_text(c.user).c_str());
    bool any = false;
    bool home_reported = false;
    std::string cache_line;
    int number = 0;
    for (const entry_plan& p : plan.entries) {
        const mount_entry& e = *p.entry;
        ++number;
        bool hidden = c.hidden(e.line_number);
        std::string share = hidden ? shown_user_name(crd_text{e.share, std::strlen(e.share)}) : escape_name(e.share);
        any = any || would_mount(p);
        // tarvik says nothing of it, to the user or the log.
        if (p.not_for_user) {
            std::printf("%s\n", not_for_user_line(number, share, c.user).c_str());
            continue;
        }
        if (p.refusal) {
            std::printf("%s\n", refused_entry_line(number, share, p).c_str());
            continue;
        }
        std::string point = hidden ? "/home/" + escape_text(c.user) + "/(hidden)" : escape_name(e.mount_point);
        std::printf("%s\n", helper_entry_line(number, share, point, p).c_str());
        if (p.secret == entry_secret::credentials_file)
            print_credentials_check(c, p);
        if (p.secret == entry_secret::ticket) {
            // What a login hands on when no module of its stack names a
            // cache: the site's default, as the krb5 library finds it,
            // read once for every ticket entry.
            if (cache_line.empty()) {
                const default_ticket_cache cache =
                    find_default_ticket_cache(std::getenv("KRB5_CONFIG"), uid_text, c.user);
                cache_line = ticket_cache_line(c.user, default_ticket_cache_text(cache.name, cache.files,
                                                                                  cache.built_in));
            }
            std::printf("%s\n", cache_line.c_str());
        }
        if (hidden)
            std::printf("     now: not checked, the mount name may be a password\n");
        else
            print_mount_point_now(c, p, as_user, owner, account, &home_reported);
    }
    // An unmount checks only what the mount point holds: a skipped entry's
    // mount point is unmounted too.
    std::printf("%s\n", umount_order_text);
    return any;
}

// The whole file, for every user: its sections, which secret each entry
// takes, and whether any user could mount anything with it. A file
// without [USERS] lines mounts with tickets, service accounts and the
// login password.
bool print_whole_file(const checker& c, found_flags found, const mount_table& table, bool administrators)
{
    if (!c.quiet) {
        std::printf("sections:");
        for (const section_range& r : c.sections)
            std::printf(" %s lines %ld-%ld;", section_name(r.section), r.first, r.last != 0 ? r.last : c.last_line);
        std::printf("%s\n", c.sections.empty() ? " none" : "");
        const std::string secrets = secrets_by_line_text(table, administrators);
        if (!secrets.empty())
            std::printf("%s\n", secrets.c_str());
        if (!c.rules.any_user_line && table_has_password_entry(table, administrators))
            std::printf("%s: %s\n", c.file.c_str(), login_password_only_text);
    }
    std::string missing = missing_for_every_login(found);
    if (missing.empty())
        return true;
    std::fprintf(stderr, "%s: no user could mount anything with it: %s\n", c.file.c_str(), missing.c_str());
    return false;
}

} // namespace

int run_check(const check_call& call)
{
    checker c;
    c.quiet = call.quiet;
    c.upgrade = call.upgrade;
    const char* path = call.path;
    c.file = escape_text(path);
    c.user = call.user;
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

    unsigned long long max_size = static_cast<unsigned long long>(call.max_mib) << 20;
    if (static_cast<unsigned long long>(st.st_size) > max_size) {
        std::fprintf(stderr, "tarvik-check: %s: %lld bytes, larger than any crd-file (limit %lu MiB, see --max-size)\n",
                     c.file.c_str(), static_cast<long long>(st.st_size), call.max_mib);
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
    bool administrators = opened.administrators || call.as_administrators;
    if (call.as_administrators && !opened.administrators && !c.quiet)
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
                             "--max-size)\n", c.file.c_str(), call.max_mib);
        return 2;
    }
    c.flush_blanks();
    for (const diagnostic& d : check_end(c.rules))
        c.report(d);

    const bool would_run = c.user != nullptr ? print_verdict(c, path, found, table, credentials, administrators)
                                             : print_whole_file(c, found, table, administrators);
    explicit_bzero(&credentials, sizeof credentials);
    if (c.older_versions > 0 && !c.quiet)
        std::printf("%ld line%s read differently by older versions of tarvik: see --upgrade\n", c.older_versions,
                    c.older_versions == 1 ? " is" : "s are");
    if (c.warnings > 0)
        std::fprintf(stderr, "%d warning%s\n", c.warnings, c.warnings == 1 ? "" : "s");
    return c.warnings == 0 && would_run ? 0 : 1;
}
