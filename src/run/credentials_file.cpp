// SPDX-License-Identifier: MIT
#include "run/credentials_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "system/path_walk.hpp"
#include "system/root_owned.hpp"

credentials_file_check check_credentials_file(const char* path)
{
    if (path[0] != '/')
        return {"the credentials file is not named by an absolute path", 0};
    // Each name on its own, never following a link, through directories
    // that only root may write: no one but root can make the name lead
    // elsewhere before mount.cifs opens it. A directory root owns may
    // still be one a group of users writes, and a FUSE file system of
    // one of them mounted over it would say whatever its server likes.
    walked_path w = walk_path(path, is_roots_unwritable, run_mount_view());
    credentials_file_check result{nullptr, 0};
    switch (w.problem) {
    case walk_problem::none:
        if (!S_ISREG(w.st.st_mode))
            result = {"the credentials file is not a regular file", 0};
        else if (w.st.st_uid != 0)
            result = {"the credentials file is not owned by root", 0};
        else if ((w.st.st_mode & 077) != 0)
            result = {"others than root may read or write the credentials file", 0};
        break;
    case walk_problem::symbolic_link:
        result = {"a symbolic link on the way to the credentials file", 0};
        break;
    case walk_problem::unsafe_directory:
        result = {"a directory on the way to the credentials file is not root's, or others may write it", 0};
        break;
    case walk_problem::users_file_system:
        result = {"the credentials file lies on a file system of the user's", 0};
        break;
    case walk_problem::unknown_file_system:
        result = {"the credentials file lies where the file system cannot be told", 0};
        break;
    case walk_problem::cannot_open:
        result = {"cannot open the credentials file", w.error};
        break;
    default:
        result = {"the credentials file is not a regular file", 0};
    }
    return result;
}
