// SPDX-License-Identifier: MIT
// A run's one view of the mount table: what is mounted, of which type, for
// whom, asked by a descriptor's mount ID and never of the mount itself.
// Root decides by it what it may look into, since a lookup on a dead server
// or on a FUSE file system of the user's could wait for ever. The table
// (/proc/self/mountinfo) is read at most once for every check of the run,
// and again only when a mount newer than that reading is met.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "mountinfo.hpp"

struct mount_view {
    std::string table;                  // /proc/self/mountinfo, as last read
    std::vector<mountinfo_line> lines;  // parsed from table
    bool table_read = false;
    int table_reads = 0;  // how often the run read it
};

// The process's own view, shared by every check of its run.
mount_view& run_mount_view();

// A view that holds this text as if read from the kernel, for tests.
void set_mount_table(mount_view& view, std::string text);

// What a descriptor's mount is, as far as root may know without asking it.
enum class mount_judgement {
    ok,                 // root's, or one a user cannot serve: it may be looked into
    users_file_system,  // a FUSE file system mounted for anyone but root
    unknown,            // its mount cannot be told: treated as a user's
};

struct mount_facts {
    mount_judgement judgement;
    std::uint64_t id;  // 0 where the kernel gives no mount IDs
    bool mount_root;   // fd names the root of its mount (known where the kernel says)
    bool mount_root_known;
    std::string type;  // "" when not listed
};

// The facts of fd's mount, by its ID from statx with AT_STATX_DONT_SYNC,
// which sends no request to the file system (a FUSE server of the user's
// need never answer): the first thing done with any new descriptor root
// walks through.
mount_facts mount_facts_of(mount_view& view, int fd);

// Just the judgement.
mount_judgement judge_mount_of(mount_view& view, int fd);

// The table, read once for the run (or as set); false when it cannot be read.
bool mount_table_text(mount_view& view, std::string_view* text);
