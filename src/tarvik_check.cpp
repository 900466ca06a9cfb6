// tarvik-check CRD-FILE [USERNAME]
//
// Shows what tarvik would do with a crd-file, line by line and why, and warns
// of the format's silent pitfalls. Uses tarvik's own reader. It is never
// installed set-user-ID: it reads with its caller's rights. It prints no
// password, and of a [USERS] line nothing but the user name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "caller.hpp"
#include "crd_file.hpp"
#include "build_settings.hpp"
#include "command.hpp"

namespace {

// Runs a crd-file through tarvik's reader and reports what its lines do, with warnings for text
// that is read otherwise than it looks. After main has checked the arguments, the file and any
// username, read_crd_file hands on_line one line, or one piece of a long line, at a time. on_line
// keeps the entry count and section ranges in the shared checker, has check_line warn, and prints
// notes. With a username the run ends in print_verdict, which needs the table and credentials the
// reader has filled by then; without one it ends in a list of sections.
const char* section_name(crd_section s)
{
    switch (s) {
    case crd_section::mount_cmd:
        return "[MOUNT-CMD]";
    case crd_section::mounts:
        return "[MOUNTS]";
    case crd_section::mounts_user:
        return "[MOUNTS-USER]";
    case crd_section::users:
        return "[USERS]";
    case crd_section::none:
        break;
    }
    return "(no section)";
}

// File text made visible: control characters as escapes, so that a
// carriage return or a terminal escape shows as what it is.
std::string shown(const char* data, std::size_t size)
{
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for < 0x20.
        // Unsigned, they reach the last branch, so UTF-8 text stays readable.
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\r')
            s += "\\r";
        else if (c == '\t')
            s += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            // The longest escape, such as \x1b for byte 27, takes four characters and the final
            // null.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            s += esc;
        } else
            s += static_cast<char>(c);
    }
    return s;
}

std::string shown(crd_text t)
{
    return shown(t.data, t.size);
}

std::string shown(const char* s)
{
    return shown(s, std::strlen(s));
}

// A crd_text carries its length, so the lengths are compared first; memcmp then stays within both
// texts, and "bob" does not match "bobby".
bool equals(crd_text t, const char* s)
{
    return t.size == std::strlen(s) && std::memcmp(t.data, s, t.size) == 0;
}

struct section_range {
    crd_section section;
    // Both lines belong to the range. A last of 0 means the section is still open, which works
    // because it is never a real line number here.
    long first, last;
};

struct checker {
    std::string file;
    const char* user;  // nullptr: no user named
    int warnings = 0;
    // Number of the last line warned of as too long, so that its further pieces, which carry the
    // same number, do not warn again.
    long long_line_warned = 0;
    long last_line = 0;
    // Entries added so far. It is also the 1-based number of the newest one, which fate_text uses
    // to find it in the mount table.
    int entries = 0;
    std::vector<section_range> sections;

    void warn(long line, const std::string& text)
    {
        std::printf("%s:%ld: warning: %s\n", file.c_str(), line, text.c_str());
        ++warnings;
    }
    void note(long line, crd_section section, const std::string& text)
    {
        std::printf("%s:%ld: %s %s\n", file.c_str(), line, section_name(section), text.c_str());
    }
};

// Blank here means space or tab; the line-end characters are tested separately where they matter.
bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Text that looks like a header: recognised only where the reader looks, in
// exactly this case and with both brackets.
void check_header_texts(checker& c, const crd_line& l)
{
    static const char* const names[] = {"MOUNT-CMD", "MOUNTS-USER", "MOUNTS", "USERS"};
    const char* t = l.text.data;
    std::size_t size = l.text.size;
    for (const char* name : names) {
        std::size_t n = std::strlen(name);
        for (std::size_t i = 0; i + n <= size; ++i) {
            if (strncasecmp(t + i, name, n) != 0)
                continue;
            // "[MOUNTS-USER]" also contains MOUNTS. Without this skip it would be reported a
            // second time, as a [MOUNTS] header with its closing bracket missing.
            if (std::strcmp(name, "MOUNTS") == 0 && i + n + 5 <= size && strncasecmp(t + i + n, "-USER", 5) == 0)
                continue;
            bool open = i > 0 && t[i - 1] == '[';
            bool close = i + n < size && t[i + n] == ']';
            // A name with no bracket on either side is ordinary text, such as a share called
            // "users", and gives no warning.
            if (!open && !close)
                continue;
            std::string header = std::string("[") + name + "]";
            if (!open || !close) {
                c.warn(l.line_number, "header " + header + " with a bracket missing is not recognised");
            } else if (std::memcmp(t + i, name, n) != 0) {
                // The index i + n + 1 is one past the closing bracket: for "[USERS]" at the line
                // start, 1 + 5 + 1 = 7. If the reader tested fewer characters than that, it did
                // not see the whole header.
                c.warn(l.line_number, "header " + header + " written in another case is not recognised");
            } else if (i + n + 1 > l.tested) {
                c.warn(l.line_number, "header text " + header +
                                          " after the first token is not recognised inside a section");
            } else {
                // Position i - 1 holds the opening bracket, so the character before the header is
                // at i - 2. In "x[USERS]y" i is 2 and after is 8, and both neighbours count as
                // joined. A line end after the header does not.
                bool joined_left = i >= 2 && !blank(t[i - 2]);
                std::size_t after = i + n + 1;
                bool joined_right = after < size && !blank(t[after]) && t[after] != '\n' && t[after] != '\r';
                if (joined_left || joined_right)
                    c.warn(l.line_number, "header text " + header +
                                              " joined to other characters is recognised all the same");
            }
        }
    }
}

// Gives the warnings that need no username, plus one that does. It judges the line by l.before,
// the section in force when the line began, since the line itself may end or change the section.
void check_line(checker& c, const crd_line& l)
{
    if (l.continued && c.long_line_warned != l.line_number) {
        c.warn(l.line_number, "line longer than 1023 characters is read as several lines");
        c.long_line_warned = l.line_number;
    }
    // The newline is taken off first, so that a carriage return right before it becomes the last
    // character. On a last line without a newline the same test still works.
    std::size_t end = l.text.size;
    if (end > 0 && l.text.data[end - 1] == '\n')
        --end;
    if (end > 0 && l.text.data[end - 1] == '\r')
        c.warn(l.line_number, "carriage return before the line end: the last token ends with it");
    check_header_texts(c, l);

    // The tests below index the first token at 0 and at size - 1, so they rely on a second token
    // never coming without a first.
    bool mount_line = (l.before == crd_section::mounts || l.before == crd_section::mounts_user) &&
                      l.second.size > 0;
    if (mount_line) {
        char last = l.first.data[l.first.size - 1];
        // In [MOUNTS-USER] the share "//srv/home" and the user bob give "//srv/homebob", while
        // "//srv/home/" gives "//srv/home/bob".
        if (l.before == crd_section::mounts_user && last != '/' && last != '\\')
            c.warn(l.line_number, "share does not end in \"/\" or \"\\\": the user name is appended directly");
        if (l.first.data[0] == '-')
            c.warn(l.line_number, "share begins with \"-\": tarvik skips it");
        // Catches a user's line that stands before the [USERS] header took effect, where its two
        // tokens pass for a share and a mount name.
        if (c.user != nullptr && equals(l.first, c.user))
            c.warn(l.line_number, std::string("line of user ") + shown(c.user) + " is read as a mount line of " +
                                      section_name(l.before));
    }
    if (l.fate == line_fate::bad_mount_name)
        c.warn(l.line_number, "mount name is not a single path component: the line adds nothing");
    if (l.fate == line_fate::left_out)
        c.warn(l.line_number, std::string("entry left out: ") + left_out_text(l.reason));
    // Looks at each [USERS] line with two tokens, whichever user it is for, so these faults show
    // without a username too. A password with both faults is reported for the comma alone.
    if (l.before == crd_section::users && l.first.size > 0 && l.second.size > 0) {
        if (std::memchr(l.second.data, ',', l.second.size) != nullptr)
            c.warn(l.line_number, "password with a comma is not accepted");
        else if (l.second.size >= credential_field_size)
            c.warn(l.line_number, "password longer than 63 characters is not accepted");
    }
}

// What the line did, for the report with a user name.
std::string fate_text(const checker& c, const crd_line& l, const mount_table& table)
{
    std::string name = shown(l.first);
    switch (l.fate) {
    case line_fate::outside:
        return "";
    case line_fate::blank:
        return "ignored: holds no token";
    case line_fate::took_mount_cmd:
        return "mount command entry; the section ends";
    case line_fate::added_entry: {
        // on_line must have counted this entry already: the first one added makes c.entries 1 and
        // is read from index 0.
        const mount_entry& e = table.entries[c.entries - 1];
        return "entry " + std::to_string(c.entries) + ": share " + shown(e.share) + ", mount point " +
               shown(e.mount_point);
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

// Called by the reader through the observer. Counting comes first because fate_text depends on it,
// and the old section is closed before a new one is pushed, since back() must still be the old
// one.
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

    check_line(c, l);

    if (c.user != nullptr) {
        std::string what = fate_text(c, l, *ctx->table);
        // With these fates a header line did nothing for the section before it. Calling it ignored
        // would mislead, so only the note that it opens a section is printed.
        bool header_only = l.header && (l.fate == line_fate::outside || l.fate == line_fate::blank ||
                                        l.fate == line_fate::no_mount_name || l.fate == line_fate::other_user);
        if (!what.empty() && !header_only)
            c.note(l.line_number, l.before, what);
        if (l.header)
            c.note(l.line_number, l.after, "opens the section");
        return;
    }
    if (l.before == crd_section::users && l.first.size > 0)
        c.note(l.line_number, l.before, "user " + shown(l.first));
    if ((l.before == crd_section::mounts || l.before == crd_section::mounts_user) && l.second.size > 0)
        c.note(l.line_number, l.before,
               "mount line: share " + shown(l.first) +
                   (l.before == crd_section::mounts_user ? " followed by the user name" : "") + ", mount name " +
                   shown(l.second));
}

void check_file_mode(checker& c, const struct stat& st)
{
    // The file holds passwords.
    if ((st.st_mode & 066) != 0) {
        char mode[16];
        // The mask 07777 drops the file type from st_mode and keeps the permission and set-ID
        // bits, so 0100640 prints as 0640.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        std::printf("%s: warning: mode %s: readable or writable by group or others, but it holds passwords\n",
                    c.file.c_str(), mode);
        ++c.warnings;
    }
    if (st.st_uid != 0) {
        std::printf("%s: warning: not owned by root, but it holds passwords\n", c.file.c_str());
        ++c.warnings;
    }
}

// What `tarvik FILE USER mount` would start; true when it would start any.
bool print_verdict(const checker& c, found_flags found, const mount_table& table,
                   const user_credentials& credentials)
{
    std::string run = "tarvik " + c.file + " " + shown(c.user) + " mount";
    // All bits of found_complete must be set; a nonzero result of the mask would not be enough.
    if ((found & found_complete) != found_complete) {
        std::string missing;
        if ((found & have_mount_cmd) == 0)
            missing += "; no [MOUNT-CMD] line with a token";
        if ((found & have_mount) == 0)
            missing += "; no usable mount line";
        if ((found & have_user) == 0)
            missing += "; no acceptable [USERS] line for " + shown(c.user);
        // Each part begins with "; ", and the + 2 drops the first of these. A flag added to
        // found_complete needs a part of its own above, or missing could be empty here.
        std::printf("%s would run nothing: %s\n", run.c_str(), missing.c_str() + 2);
        return false;
    }
    std::printf("%s would run, in this order:\n", run.c_str());
    bool any = false;
    for (int i = 0; i < table.count; ++i) {
        const mount_entry& e = table.entries[i];
        // A skipped entry keeps its place in the numbering, so the numbers agree with those in the
        // notes by line.
        if (e.share[0] == '-') {
            std::printf("  %d. share %s: skipped, it begins with \"-\"\n", i + 1, shown(e.share).c_str());
            continue;
        }
        // Of the built command only the path and the last argument are printed. The password is
        // shown as a fixed word and not taken from the credentials.
        command cmd = build_mount_command(tarvik_mount_helper, e, credentials, user_account{false, 0, 0});
        std::printf("  %d. %s: share %s, mount point %s, options %s, password (hidden)\n", i + 1, cmd.path.c_str(),
                    shown(e.share).c_str(), shown(e.mount_point).c_str(), shown(cmd.arguments.back().c_str()).c_str());
        any = true;
    }
    command as_root = build_mount_command(tarvik_mount_helper, table.entries[0], credentials, user_account{true, 0, 0});
    std::printf("Run by root, the options are %s. With \"umount\", the same mount points are unmounted in the same "
                "order.\n",
                shown(as_root.arguments.back().c_str()).c_str());
    // False when every share begins with "-": the file is complete, yet nothing would be started.
    return any;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fputs("usage: tarvik-check crd-file [username]\n", stderr);
        return 2;
    }
    checker c;
    // This escaped name is for messages only. The file is opened by argv[1], since escaping may
    // have changed the name.
    c.file = shown(argv[1]);
    c.user = argc == 3 ? argv[2] : nullptr;

    // O_NONBLOCK: a FIFO must not hang the check.
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    // fstat looks at the opened descriptor, so type, mode and owner are those of the very file
    // that is read below.
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::fprintf(stderr, "tarvik-check: %s: %s\n", c.file.c_str(), std::strerror(errno));
        return 2;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "tarvik-check: %s: not a regular file (tarvik reads none other)\n", c.file.c_str());
        return 2;
    }
    // Clears O_NONBLOCK for the reads once the file is known to be regular. F_SETFL leaves the
    // access mode and close-on-exec as they were.
    fcntl(fd, F_SETFL, 0);

    if (c.user != nullptr) {
        caller_status status = check_caller(argv[1], c.user, 0);
        if (status != caller_status::ok) {
            std::printf("tarvik would refuse the username: %s\n", caller_status_text(status));
            return 1;
        }
    }
    check_file_mode(c, st);

    mount_table table;
    user_credentials credentials;
    // on_line gets the table by pointer and reads it while read_crd_file is still filling it.
    run_context context{&c, &table};
    crd_observer observer{nullptr, on_line, &context};
    crd_source source = crd_source_from_fd(&fd);
    found_flags found = read_crd_file(source, c.user ? c.user : "", table, credentials, &observer);
    close(fd);

    bool would_run = true;
    if (c.user != nullptr) {
        would_run = print_verdict(c, found, table, credentials);
    } else {
        std::printf("sections:");
        // A section still open at the end of the file has last 0 and is shown as running to the
        // last line read.
        for (const section_range& r : c.sections)
            std::printf(" %s lines %ld-%ld;", section_name(r.section), r.first, r.last != 0 ? r.last : c.last_line);
        std::printf("%s\n", c.sections.empty() ? " none" : "");
    }
    // A plain memset before the end of main could be optimised away; explicit_bzero is not. It
    // must follow print_verdict, which still uses the credentials.
    explicit_bzero(&credentials, sizeof credentials);
    if (c.warnings > 0)
        std::printf("%d warning%s\n", c.warnings, c.warnings == 1 ? "" : "s");
    // 1 means a warning or nothing to run for the user; 2, returned earlier, means the file could
    // not be examined.
    return c.warnings == 0 && would_run ? 0 : 1;
}
