// Checks a mount point right before root works on it. The user owns the
// contents of their home directory, so what they planted there must not
// redirect a mount or an unmount to another directory of the system.
#pragma once

#include <sys/types.h>

#include "mount_table.hpp"

enum class mount_point_status {
    ok,
    bad_path,
    home_unusable,
    missing,
    unusable,
    symbolic_link,
    not_directory,
    not_owned,
    not_mount_point,
    mount_root_unknown,
};

struct mount_point_check {
    mount_point_status status;
    int error;  // errno of a failed call, else 0
    int fd;     // on ok: an O_PATH descriptor of the directory, else -1
};

// Checks name inside the directory home_fd. In mount mode an ordinary
// caller must own the directory; in umount mode it must be a mount point.
mount_point_check check_mount_point(int home_fd, const char* name, run_mode mode, uid_t caller);

// The same for a full mount point "/home/<user>/<name>": the home directory
// is opened following links (they are the administrator's), the last
// component never.
mount_point_check open_mount_point(const char* mount_point, run_mode mode, uid_t caller);
