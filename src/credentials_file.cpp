// SPDX-License-Identifier: MIT
#include "credentials_file.hpp"
#include "root_owned.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Walks the path from "/" one component at a time, holding one O_PATH descriptor, with st
// describing what it refers to. Each directory is checked before the next name is looked up in it,
// so the lookup starts from the very directory that passed. The first problem ends the walk; a
// null problem means the file passed, and error is an errno value or 0 when a rule refused it.
credentials_file_check check_credentials_file(const char* path)
{
    if (path[0] != '/')
        return {"the credentials file is not named by an absolute path", 0};
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (dir < 0 || fstat(dir, &st) != 0) {
        int error = errno;
        if (dir >= 0)
            close(dir);
        return {"cannot open the credentials file", error};
    }
    credentials_file_check result{nullptr, 0};
    bool last = false;
    for (const char* p = path; result.problem == nullptr && !last;) {
        if (!S_ISDIR(st.st_mode)) {
            result = {"cannot open the credentials file", ENOTDIR};
            break;
        }
        if (!is_roots_unwritable(st)) {
            result = {"a directory on the way to the credentials file is not root's, or others may write it", 0};
            break;
        }
        while (*p == '/')
            ++p;
        const char* end = std::strchr(p, '/');
        std::string component(p, end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p));
        p += component.size();
        const char* rest = p;
        while (*rest == '/')
            ++rest;
        // Looks past repeated slashes: in "/etc//x", after "etc" rest stops at "x", so last stays
        // false.
        last = *rest == '\0';
        if (component.empty() || component == ".") {
            if (last)
                result = {"the credentials file is not a regular file", 0};
            continue;
        }
        // Each name on its own, never following a link: a link anywhere on
        // the way is refused.
        int next = openat(dir, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so st can show S_ISLNK
        // below.
        if (next < 0 || fstat(next, &st) != 0) {
            result = {"cannot open the credentials file", errno};
            if (next >= 0)
                close(next);
            break;
        }
        close(dir);
        dir = next;
        if (S_ISLNK(st.st_mode))
            result = {"a symbolic link on the way to the credentials file", 0};
    }
    // st now describes the last component. Mode 0600 passes; 0640 leaves 040 under the mask and is
    // refused.
    if (result.problem == nullptr) {
        if (!S_ISREG(st.st_mode))
            result = {"the credentials file is not a regular file", 0};
        else if (st.st_uid != 0)
            result = {"the credentials file is not owned by root", 0};
        else if ((st.st_mode & 077) != 0)
            result = {"others than root may read or write the credentials file", 0};
    }
    close(dir);
    return result;
}
