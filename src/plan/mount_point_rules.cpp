// SPDX-License-Identifier: MIT
#include "plan/mount_point_rules.hpp"

#include <cstring>

mount_point_status judge_mount_point(const mount_point_facts& f, run_mode mode, uid_t owner)
{
    const bool mounting = mode == run_mode::mount;
    if (f.symbolic_link)
        return mount_point_status::symbolic_link;
    if (!f.directory)
        return mount_point_status::not_directory;
    // The helper starts inside it: a FUSE server of the user's would be
    // asked for access there, and need never answer.
    if (f.users_file_system)
        return mount_point_status::users_file_system;
    // A second login must not stack the share again.
    if (mounting && f.type_accepted)
        return mount_point_status::already_mounted;
    // Else a user could mount over a directory they were given no right
    // to, such as one an administrator keeps in their home, or a team
    // directory exchanged into it from the user's own namespace.
    if (mounting && owner != 0 && f.owner != owner)
        return mount_point_status::not_owned;
    if (mounting)
        return mount_point_status::ok;
    if (!f.mount_root_known)
        return mount_point_status::mount_root_unknown;
    if (!f.mount_root)
        return mount_point_status::not_mount_point;
    if (!f.type_known)
        return mount_point_status::mount_root_unknown;
    // Only accepted types are unmounted, so that a crd-file line cannot
    // unmount a file system an administrator mounted in the user's home.
    if (!f.type_accepted)
        return mount_point_status::not_accepted_type;
    // A share mounted for the user belongs to them (uid=); one that does
    // not was mounted for someone else, and neither a crd-file of the
    // caller's own nor an exchange at logout may unmount it.
    if (owner != 0 && f.owner != owner)
        return mount_point_status::not_owned;
    return mount_point_status::ok;
}

uid_t mount_point_owner(bool account_known, uid_t account_uid, uid_t caller)
{
    return account_known ? account_uid : caller;
}

int split_mount_point(const char* mount_point, std::string* home, const char** name)
{
    const char* slash = std::strrchr(mount_point, '/');
    std::size_t home_size = slash ? static_cast<std::size_t>(slash - mount_point) : 0;
    if (slash == nullptr || home_size == 0 || home_size >= path_field_size)
        return EINVAL;
    home->assign(mount_point, home_size);
    *name = slash + 1;
    return 0;
}

const char* mount_point_status_text(mount_point_status status)
{
    switch (status) {
    case mount_point_status::bad_path:
        return "not a directory directly below a home directory";
    case mount_point_status::home_unusable:
        return "cannot open the home directory";
    case mount_point_status::missing:
        return "no such directory";
    case mount_point_status::unusable:
        return "cannot open";
    case mount_point_status::symbolic_link:
        return "is a symbolic link";
    case mount_point_status::not_directory:
        return "not a directory";
    case mount_point_status::not_owned:
        return "not owned by the user";
    case mount_point_status::already_mounted:
        return "already mounted";
    case mount_point_status::not_mount_point:
        return "not a mount point";
    case mount_point_status::not_accepted_type:
        return "not a CIFS mount";
    case mount_point_status::mount_root_unknown:
        return "cannot tell what is mounted there";
    case mount_point_status::cannot_make:
        return "cannot make the directory";
    case mount_point_status::users_file_system:
        return "on a file system of the user's";
    case mount_point_status::ok:
        break;
    }
    return "refused";
}
