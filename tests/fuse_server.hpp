// SPDX-License-Identifier: MIT
// A FUSE file system that the test serves itself, mounted by root for a user
// with allow_other, as fusermount mounts sshfs or rclone for them with
// user_allow_other: it answers INIT, and GETATTR as told (by default with a
// directory of the user's), and never anything else, a LOOKUP above all, as a server that
// hangs (or a user who makes it hang) would not. Only in the tests' private
// mount namespace. With serve_file, any name below the root is also a
// regular file that looks up and opens, and whose close (FLUSH) is never
// answered, as a server that hangs once the file is open.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>

struct fuse_server {
    // Mounts on path, of type ("fuse" or "fuse.SUBTYPE"), for uid and gid.
    // After seconds the server gives up: the connection is aborted and
    // every request still waiting fails, so that a process that hung on it
    // ends, late, and the test fails instead of hanging. False when it
    // cannot mount.
    bool start(const std::string& path, const char* type, uid_t uid, gid_t gid, int seconds);
    // Unmounts (detached) and aborts the connection.
    void end();
    ~fuse_server() { end(); }

    std::string mounted_on;
    int fd = -1;
    bool serve_file = false;  // set before start
    // What GETATTR (and a LOOKUP's attributes) say, set before start: the
    // user's own directory; root's, as a server that lies does (its
    // directories 0755 and its file 0600); or nothing, GETATTR then never
    // being answered.
    enum class attributes { users, roots, none } says = attributes::users;
    uid_t owner = 0;
    gid_t group = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> given_up{false};  // the connection is aborted
    std::thread thread;
};

// A file at /home/.hung/file of a server like that for uid and gid (given
// up after 12 s), opened here without close-on-exec, so that every program
// started from here holds it too: its close waits for the server. -1, and
// why in errno, when it cannot.
int open_hung_file(fuse_server& server, uid_t uid, gid_t gid);
