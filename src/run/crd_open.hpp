// SPDX-License-Identifier: MIT
// Opens the crd-file that a caller names. Both programs open it this way:
// tarvik as root for an ordinary caller, tarvik-check for an administrator
// asked to look at a file someone else wrote.
#pragma once

#include <sys/types.h>

#include "system/unique_fd.hpp"

enum class crd_open_status {
    ok,
    cannot_open,        // missing, or the caller may not read it
    not_regular,        // a device, FIFO, socket or directory
    pseudo_file_system, // proc, sysfs, tracefs and the like
    users_file_system,  // for root: on a FUSE file system a user serves
};

struct crd_open_result {
    crd_open_status status;
    int error;  // errno of the failed call, else 0
    unique_fd fd; // on ok: open for reading, else none
    // On ok: the file is one of the administrator's crd-files (admin_file,
    // or one directly in admin_dir, as checked for an ordinary caller),
    // whoever reads it. Only such a file may give the options that let a
    // server hang root's processes, or make the kernel load a module.
    bool administrators = false;
};

// Whose rights a file is read with. For an ordinary caller only the
// administrator's crd-file, admin_file, and the files directly in
// admin_dir are read with the process's own rights, and only while each
// is owned by root, writable by neither group nor others, and reached from
// "/" through directories of root's that neither group nor others may
// write, without a link; every other file is read with the caller's, so
// that a set-user-ID run reads nothing the caller could not read. Null
// names none. For root, set uid 0.
struct crd_reader {
    uid_t uid;
    gid_t gid;
    const char* admin_file = nullptr;
    const char* admin_dir = nullptr;
};

// Never opens anything but a regular file on a disk-backed file system for
// reading: the path is resolved once, checked on an O_PATH descriptor, and
// that very file is reopened through /proc/self/fd without blocking. For an
// ordinary caller the path is resolved, and a file not the administrator's
// reopened, with their file system identity and no capability in effect.
// Each descriptor is judged by its mount's ID before anything else looks
// at it: root's own runs never ask a user's file system, whose server need
// never answer. An ordinary caller's file on one of theirs is read as
// before: their own run waits on it, before it holds anything of root's.
crd_open_result open_crd_file(const char* path, const crd_reader& reader);

// Whether a file system type (statfs f_type) is a kernel pseudo file system,
// whose regular files can block, consume events or act on open.
bool is_pseudo_file_system(long f_type);

// One line, without its newline.
const char* crd_open_status_text(crd_open_status status);
