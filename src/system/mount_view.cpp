// SPDX-License-Identifier: MIT
#include "mount_view.hpp"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace {

bool read_table(mount_view& view)
{
    std::string text;
    if (!read_mountinfo(&text))
        return false;
    view.table = std::move(text);
    view.lines = parse_mountinfo(view.table);
    view.table_read = true;
    ++view.table_reads;
    return true;
}

// The line of a mount, from the table as read; a mount made since (the
// user may mount on a name of a path while root walks it) is looked up in
// a fresh reading, and one that is still not listed is not known.
const mountinfo_line* listed_mount(mount_view& view, std::uint64_t id)
{
    if (!view.table_read && !read_table(view))
        return nullptr;
    if (const mountinfo_line* line = find_mount(view.lines, id))
        return line;
    if (!read_table(view))
        return nullptr;
    return find_mount(view.lines, id);
}

} // namespace

mount_view& run_mount_view()
{
    static mount_view view;
    return view;
}

void set_mount_table(mount_view& view, std::string text)
{
    view.table = std::move(text);
    view.lines = parse_mountinfo(view.table);
    view.table_read = true;
}

bool mount_table_text(mount_view& view, std::string_view* text)
{
    if (!view.table_read && !read_table(view))
        return false;
    *text = view.table;
    return true;
}

mount_facts mount_facts_of(mount_view& view, int fd)
{
    mount_facts facts{mount_judgement::unknown, 0, false, false, {}};
    // AT_STATX_DONT_SYNC: FUSE, CIFS and NFS answer from what they hold,
    // asking their server nothing.
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0)
        return facts;
    facts.mount_root_known = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    facts.mount_root = facts.mount_root_known && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if ((sx.stx_mask & STATX_MNT_ID) != 0) {
        facts.id = sx.stx_mnt_id;
        const mountinfo_line* line = listed_mount(view, facts.id);
        if (line == nullptr)
            return facts;
        facts.type = line->type;
        facts.judgement = is_users_mount(line->type, line->super_options) ? mount_judgement::users_file_system
                                                                          : mount_judgement::ok;
        return facts;
    }
    // A kernel before 5.8 has no mount IDs in statx: the file system's
    // device then, which all of its mounts share.
    std::string_view text;
    if (!mount_table_text(view, &text))
        return facts;
    const std::string device = std::to_string(sx.stx_dev_major) + ":" + std::to_string(sx.stx_dev_minor);
    const int users = users_file_system_on(text.data(), text.size(), device);
    if (users >= 0)
        facts.judgement = users != 0 ? mount_judgement::users_file_system : mount_judgement::ok;
    return facts;
}

mount_judgement judge_mount_of(mount_view& view, int fd)
{
    return mount_facts_of(view, fd).judgement;
}
