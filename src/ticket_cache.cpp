// SPDX-License-Identifier: MIT
#include "ticket_cache.hpp"

#include <string>

namespace {

// Decides whether a Kerberos ticket cache name may be used for a given user.
// read_ticket_cache_name turns the text into a form and, for files and directories, a path. The
// caller then passes what it looked up to ticket_cache_path_problem, which judges type and owner,
// and the mountinfo text to ticket_cache_mount_problem, which judges the file system. Nothing here
// opens or looks up a file, and in all three a null reason means no objection.
constexpr std::size_t value_max = 1023;

bool has_control(std::string_view s)
{
    for (char c : s) {
        // With a signed char, bytes from 0x80 up would be negative and count as control
        // characters, so names in UTF-8 would be refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

// An absolute path whose every component is a name: no "." or "..", which
// would make the checked path another than the one the helper opens.
bool is_plain_absolute(std::string_view path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // For "/tmp/cc" the components are "", "tmp" and "cc". Empty ones, from the leading, a doubled
    // or a trailing slash, pass because they lead nowhere else; a name such as "..x" passes too.
    for (std::size_t p = 0; p < path.size();) {
        std::size_t end = path.find('/', p);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(p, end - p);
        if (component == "." || component == "..")
            return false;
        p = end + 1;
    }
    return true;
}

ticket_cache_name refused(const char* why)
{
    // The form is a mere filler here, so a caller must look at the reason before it uses the form
    // or the path.
    return ticket_cache_name{why, ticket_cache_form::file, {}};
}

ticket_cache_name path_cache(ticket_cache_form form, std::string_view path)
{
    if (!is_plain_absolute(path))
        return refused("does not name an absolute path without . or ..");
    return ticket_cache_name{nullptr, form, std::string(path)};
}

// The field of the mountinfo line after the " - " separator, and the fifth.
struct mount_fields {
    std::string_view point;
    std::string_view type;
};

bool split_mountinfo_line(std::string_view line, mount_fields* out)
{
    std::size_t field = 0;
    // Finds the fourth space, after which the fifth field begins. The test for npos ends the loop
    // on a short line; npos + 1 would wrap to 0 and start the search over.
    for (int skip = 0; skip < 4 && field != std::string_view::npos; ++skip)
        field = line.find(' ', field + 1);
    // A varying number of optional fields precedes the separator, so the type cannot be found by
    // counting fields from the left.
    std::size_t sep = line.find(" - ");
    if (field == std::string_view::npos || sep == std::string_view::npos)
        return false;
    std::size_t point_end = line.find(' ', field + 1);
    // The mount point must end no later than the separator begins; otherwise the line has too few
    // fields before it.
    if (point_end == std::string_view::npos || point_end > sep)
        return false;
    out->point = line.substr(field + 1, point_end - field - 1);
    std::size_t type = sep + 3;
    std::size_t type_end = line.find(' ', type);
    out->type = line.substr(type, type_end == std::string_view::npos ? std::string_view::npos : type_end - type);
    return true;
}

// The kernel's \ooo escapes undone.
std::string unescaped(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs three characters after the backslash. "\040" gives 0, 4, then 32, a space;
        // anything but three octal digits is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                if (s[i + k] < '0' || s[i + k] > '7')
                    octal = false;
                else
                    v = v * 8 + (s[i + k] - '0');
            }
            if (octal) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool is_under(std::string_view path, std::string_view point)
{
    // The root needs its own case: the test below wants a slash right after the point, and "/home"
    // has an "h" there.
    if (point == "/")
        return true;
    // The slash test keeps "/homework" from counting as under "/home".
    return path.size() >= point.size() && path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

} // namespace

ticket_cache_name read_ticket_cache_name(std::string_view value, uid_t uid)
{
    if (value.empty())
        return refused("is empty");
    if (value.size() > value_max)
        return refused("is longer than 1023 characters");
    if (has_control(value))
        return refused("holds a control character");
    const std::string own = std::to_string(uid);
    if (value.substr(0, 5) == "FILE:")
        return path_cache(ticket_cache_form::file, value.substr(5));
    // Must come before "DIR:", which also matches this prefix and would leave a path beginning
    // with ":". "DIR::" names one cache file in a directory, hence the file form.
    if (value.substr(0, 5) == "DIR::")
        return path_cache(ticket_cache_form::file, value.substr(5));
    if (value.substr(0, 4) == "DIR:")
        return path_cache(ticket_cache_form::dir, value.substr(4));
    if (value[0] == '/')
        return path_cache(ticket_cache_form::file, value);
    // The whole value must match, so for uid 1000 "KEYRING:persistent:1000" passes and
    // "KEYRING:persistent:10001" does not.
    if (value == "KEYRING:persistent:" + own)
        return ticket_cache_name{nullptr, ticket_cache_form::keyring, {}};
    if (value == "KCM:" || value == "KCM:" + own)
        return ticket_cache_name{nullptr, ticket_cache_form::kcm, {}};
    // The user's own names have returned above, so whatever still has one of these prefixes is
    // refused.
    if (value.substr(0, 19) == "KEYRING:persistent:" || value.substr(0, 4) == "KCM:")
        return refused("names another user's cache");
    return refused("is not a file, directory, persistent keyring or KCM cache of the user's");
}

// Expects a name that was not refused. A null st stands for a failed lookup; keyring and KCM
// caches have no path and need none.
const char* ticket_cache_path_problem(const ticket_cache_name& name, const struct stat* st, uid_t uid)
{
    if (name.form != ticket_cache_form::file && name.form != ticket_cache_form::dir)
        return nullptr;
    if (st == nullptr)
        return "names nothing that can be looked up without links";
    if (name.form == ticket_cache_form::file && !S_ISREG(st->st_mode))
        return "does not name a regular file";
    if (name.form == ticket_cache_form::dir && !S_ISDIR(st->st_mode))
        return "does not name a directory";
    if (st->st_uid != uid)
        return "names a cache that is not the user's";
    return nullptr;
}

const char* ticket_cache_mount_problem(std::string_view path, const char* mountinfo, std::size_t size)
{
    // The mount that holds the path is the one with the longest point
    // that is a prefix of it; of two on one point, the later stands over
    // the earlier.
    std::string type;
    std::size_t longest = 0;
    std::string_view all(mountinfo, size);
    while (!all.empty()) {
        std::size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
        mount_fields f;
        if (!split_mountinfo_line(line, &f))
            continue;
        const std::string point = unescaped(f.point);
        // With "/" and "/home/u" mounted, the path "/home/u/cc" matches both, and the longer
        // point, 7 characters against 1, decides the type. The >= lets a later mount on the same
        // point replace the earlier one.
        if (is_under(path, point) && point.size() >= longest) {
            longest = point.size();
            type = std::string(f.type);
        }
    }
    // The dot in "fuse." admits subtypes such as "fuse.sshfs" but not the kernel's own "fusectl".
    if (type == "fuse" || type == "fuseblk" || type.substr(0, 5) == "fuse.")
        return "lies on a file system of the user's";
    return nullptr;
}
