// SPDX-License-Identifier: MIT
#include "system/mountinfo.hpp"

#include "system/io.hpp"
#include "system/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

// Paths escape blanks as \040, so fields split on blanks.
bool parse_mountinfo_line(std::string_view line, mountinfo_line* out)
{
    std::uint64_t id = 0;
    std::size_t p = 0;
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p)
        id = id * 10 + static_cast<std::uint64_t>(line[p] - '0');
    // A line that doesn't open with digits and a blank is refused, an empty one too. p stays on
    // that blank, from which the searches below count.
    if (p == 0 || p >= line.size() || line[p] != ' ')
        return false;
    // The optional fields vary in number, so what follows them is found from this separator, not
    // by counting blanks.
    std::size_t sep = line.find(" - ", p);
    if (sep == std::string_view::npos)
        return false;
    std::size_t device = line.find(' ', p + 1);
    std::size_t device_end = device < sep ? line.find(' ', device + 1) : std::string_view::npos;
    if (device_end == std::string_view::npos || device_end > sep)
        return false;
    // Nothing is written to out before this line, after the last refusal. In "36 25 0:31 / /mnt/a
    // rw - ..." p is 2, device 5 and device_end 10, which gives "0:31".
    out->device = line.substr(device + 1, device_end - device - 1);
    std::size_t type = sep + 3;
    std::size_t type_end = std::min(line.find(' ', type), line.size());
    std::size_t last = line.rfind(' ');
    // The mount point is the fifth field.
    std::size_t field = p;
    // Three more blanks pass the parent, the device and the root: in the line above field goes 2,
    // 5, 10, 12, and the point starts at 13.
    for (int skip = 0; skip < 3 && field != std::string_view::npos; ++skip)
        field = line.find(' ', field + 1);
    std::size_t point_end = field != std::string_view::npos ? line.find(' ', field + 1) : std::string_view::npos;
    // A line without a point before the separator still parses, with an empty point, as its device
    // and type remain usable.
    out->point = point_end != std::string_view::npos && point_end < sep ? line.substr(field + 1, point_end - field - 1)
                                                                        : std::string_view();
    out->id = id;
    out->type = line.substr(type, type_end - type);
    // Where the type ends the line, the last blank is the separator's, before type_end: the
    // options are then empty instead of the type over again.
    out->super_options = last >= type_end ? line.substr(last + 1) : std::string_view();
    return true;
}

// Calls visit for each parsed line of a mountinfo text.
template <typename visit_fn>
void for_each_mount(const char* mountinfo, std::size_t size, visit_fn visit)
{
    std::string_view all(mountinfo, size);
    while (!all.empty()) {
        std::size_t nl = std::min(all.find('\n'), all.size());
        mountinfo_line line;
        // A line that doesn't parse is skipped; only visit returning false ends the loop.
        if (parse_mountinfo_line(all.substr(0, nl), &line) && !visit(line))
            return;
        // The last line may lack its newline: nl is then the whole size, and the bound keeps the
        // removal within the text.
        all.remove_prefix(std::min(nl + 1, all.size()));
    }
}


// A path as mountinfo writes it: the kernel escapes these four.
std::string mountinfo_escaped(std::string_view path)
{
    std::string s;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto u = static_cast<unsigned char>(c);
            // Three octal digits, highest first: a blank is 32, so 0, 4, 0 make \040; a backslash
            // is 92 and makes \134.
            s += '\\';
            s += static_cast<char>('0' + (u >> 6));
            s += static_cast<char>('0' + ((u >> 3) & 7));
            s += static_cast<char>('0' + (u & 7));
        } else {
            s += c;
        }
    }
    return s;
}

} // namespace

bool has_mount_option(std::string_view options, std::string_view wanted)
{
    while (!options.empty()) {
        std::size_t comma = std::min(options.find(','), options.size());
        // Whole options are compared: "uid=100" is not found in "uid=1000", nor "uid=1000" in
        // "cruid=1000".
        if (options.substr(0, comma) == wanted)
            return true;
        options.remove_prefix(std::min(comma + 1, options.size()));
    }
    return false;
}

bool is_fuse_type(std::string_view type)
{
    // The dot belongs to the prefix, so "fusectl" is not taken for FUSE. substr shortens itself
    // for a type under five characters.
    return type == "fuse" || type == "fuseblk" || type.substr(0, 5) == "fuse.";
}

bool is_users_mount(std::string_view type, std::string_view super_options)
{
    // The kernel names who mounted it; root's own (a cluster file system's
    // client, say) is looked into as any other.
    return is_fuse_type(type) && !has_mount_option(super_options, "user_id=0");
}

bool is_users_share(std::string_view type, std::string_view super_options, const char* accepted_types, uid_t uid)
{
    return is_accepted_type(accepted_types, std::string(type)) &&
           has_mount_option(super_options, "uid=" + std::to_string(uid));
}

std::vector<mountinfo_line> parse_mountinfo(std::string_view mountinfo)
{
    std::vector<mountinfo_line> lines;
    lines.reserve(static_cast<std::size_t>(std::count(mountinfo.begin(), mountinfo.end(), '\n')) + 1);
    for_each_mount(mountinfo.data(), mountinfo.size(), [&](const mountinfo_line& line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

const mountinfo_line* find_mount(const std::vector<mountinfo_line>& lines, std::uint64_t mount_id)
{
    // The pointer returned leads into lines, and holds only while that vector is neither changed
    // nor destroyed.
    for (const mountinfo_line& line : lines) {
        if (line.id == mount_id)
            return &line;
    }
    return nullptr;
}

bool read_mountinfo(std::string* text)
{
    unique_fd fd;
    return read_mountinfo(text, &fd);
}

bool read_mountinfo(std::string* text, unique_fd* from)
{
    // from is assigned only after the whole read succeeded; on failure the descriptor closes here
    // and from keeps what it had.
    unique_fd fd(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || !read_all(fd.get(), text))
        return false;
    *from = std::move(fd);
    return true;
}

bool mount_point_listed(const char* mountinfo, std::size_t size, const char* accepted_types, const char* path)
{
    // The path is escaped once, instead of unescaping each line's point. The match is exact text,
    // so "/mnt/a/" doesn't find "/mnt/a".
    const std::string wanted = mountinfo_escaped(path);
    bool listed = false;
    for_each_mount(mountinfo, size, [&](const mountinfo_line& line) {
        listed = line.point == wanted && is_accepted_type(accepted_types, std::string(line.type));
        // Stopping at the first match keeps a later line from setting listed back to false. A
        // mount of another type on the same point doesn't end the search.
        return !listed;
    });
    return listed;
}

int users_file_system_on(const char* mountinfo, std::size_t size, std::string_view device)
{
    // One device may have several lines, as with bind mounts. The maximum lifts -1 to 0 or 1 and
    // never lowers it, so one user's mount decides in whatever order they come.
    int users = -1;
    for_each_mount(mountinfo, size, [&](const mountinfo_line& line) {
        if (line.device == device)
            users = std::max(users, is_users_mount(line.type, line.super_options) ? 1 : 0);
        return true;
    });
    return users;
}

int count_user_mounts(const char* mountinfo, std::size_t size, const char* accepted_types, uid_t uid)
{
    // Lines are counted, not places: two shares stacked on one point count as two.
    int count = 0;
    for_each_mount(mountinfo, size, [&](const mountinfo_line& line) {
        count += is_users_share(line.type, line.super_options, accepted_types, uid) ? 1 : 0;
        return true;
    });
    return count;
}

bool is_accepted_type(const char* accepted_types, const std::string& type)
{
    // Otherwise an empty element, as in "cifs,,nfs", would match an empty type.
    if (type.empty())
        return false;
    for (const char* p = accepted_types; *p != '\0';) {
        const char* comma = std::strchr(p, ',');
        std::size_t n = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        // Equal lengths are required first, so "nfs" doesn't match "nfs4" and memcmp stays inside
        // both texts.
        if (n == type.size() && std::memcmp(p, type.data(), n) == 0)
            return true;
        if (comma == nullptr)
            break;
        // After a trailing comma p stands on the terminator, which ends the loop.
        p = comma + 1;
    }
    return false;
}
