// SPDX-License-Identifier: MIT
// A run's one view of the mount table: what is mounted, of which type, for
// whom, asked by a descriptor's mount ID and never of the mount itself.
// Root decides by it what it may look into, since a lookup on a dead server
// or on a FUSE file system of the user's could wait for ever.
//
// Where the kernel answers for one mount (statmount, Linux 6.8 and later),
// each is asked for by its ID, and the user's mount count is kept between
// runs (keep_count_in). The whole table (/proc/self/mountinfo) is read only
// for what no single mount answers (which mount points are listed, and the
// count before 6.11), or where the kernel has no statmount. A line there is
// then trusted for a descriptor's mount only while the reading is fresh (a
// poll of the descriptor it was read from tells that nothing was mounted or
// unmounted since) or for a mount the view pinned: one it holds a
// descriptor of since its line was fresh, whose ID no other mount can take.
// An ID freed since, by anyone, goes to the next mount made, a user's FUSE
// mount as well as any. The table is read again only for a mount neither
// pinned nor the run's own met after a change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "system/held_ledger.hpp"
#include "system/mountinfo.hpp"
#include "system/unique_fd.hpp"

// How the view asks for a mount by its ID.
enum class mount_source {
    undecided,  // nothing asked yet
    kernel,     // statmount, by the unique ID that statx gives
    table,      // the mount table's lines, by the ID it lists
};

// A mount this run made (its helper's), or unmounted: kept instead of
// reading the table again.
struct own_mount {
    std::uint64_t id;        // as the view asks by it
    std::uint64_t table_id;  // as the mount table lists it, or 0
    std::string type;        // "" where the run cannot tell without reading the table
    bool users_share;        // of an accepted type for the run's user, as far as it is counted
    bool gone;               // unmounted by the run
    int reading;             // the view's table_reads when it was noted
};

// A mount judged sound by a fresh line of the table, kept open so that its
// ID stays its own for the run. Dropped once the run unmounts it.
struct mount_pin {
    unique_fd fd;      // on the mount itself: an O_PATH descriptor of the caller's, duplicated
    std::uint64_t id;  // as the table lists it
    std::string type;
};

struct mount_view {
    mount_source source = mount_source::undecided;
    std::string table;                  // /proc/self/mountinfo, as last read
    std::vector<mountinfo_line> lines;  // parsed from table
    bool table_read = false;
    // What table was read from, while nothing is known to have changed
    // since; -1 once a poll told a change, or where it could not be kept.
    unique_fd table_fd;
    bool table_stale = false;  // a change since the reading was told, or cannot be
    std::vector<mount_pin> pins;
    int table_reads = 0;     // how often the run read it
    int table_error = 0;     // the errno of the last reading that failed (EMFILE: out of descriptors)
    int kernel_asked = 0;    // how many mounts statmount was asked for
    std::vector<own_mount> own;
    // user_mounts_held's count of the table's lines, for the reading it
    // was made of (-1: none yet), the types and the uid.
    int held_of_reading = -1;
    std::string held_types;
    uid_t held_uid = 0;
    int held_in_table = 0;
    // The count kept between runs in the user's mounts lock file (see
    // keep_count_in); -1 where the run keeps none.
    int ledger_fd = -1;
    bool ledger_loaded = false;  // user_mounts_held looked at it
    bool ledger_kept = false;    // the run counts by it and keeps it
    held_ledger ledger;          // as brought up to date by the run
    int mounts_listed = 0;       // the mounts listmount named, newer than the ledger's count
    bool helper_unnoted = false; // a helper said it mounted, and its mount was not kept as the run's own
};

// The process's own view, shared by every check of its run.
mount_view& run_mount_view();

// A view that holds this text as if read from the kernel, and asks by the
// table alone, for tests: counted as it is, but never known fresh, so that
// a mount is judged by a reading of the kernel's.
void set_mount_table(mount_view& view, std::string text);
// A view that never asks statmount, as on a kernel before 6.8.
void use_table_only(mount_view& view);

// What a descriptor's mount is, as far as root may know without asking it.
enum class mount_judgement {
    ok,                 // root's, or one a user cannot serve: it may be looked into
    users_file_system,  // a FUSE file system mounted for anyone but root
    unknown,            // its mount cannot be told: treated as a user's
};

struct mount_facts {
    mount_judgement judgement;
    std::uint64_t id;  // as the view asks by it; 0 where the kernel gives no mount IDs
    std::uint64_t table_id;  // as the mount table lists it, or 0
    bool mount_root;   // fd names the root of its mount (where the kernel says)
    bool mount_root_known;
    std::string type;  // "fuse.sshfs", "cifs"; "" when not known
    bool own;          // a mount this run's helper made: of the type it mounts
};

// The facts of fd's mount, by its ID from statx with AT_STATX_DONT_SYNC,
// which sends no request to the file system (a FUSE server of the user's
// need never answer): the first thing done with any new descriptor root
// walks through.
mount_facts mount_facts_of(mount_view& view, int fd);

// The facts of fd's mount, for fd opened in dir_fd: a directory whose mount
// the caller judged ok and has held open since, so that its mount keeps its
// ID. Where the table is read whole, an fd on that same mount and no
// mount's root (a mount point not yet mounted on) is judged by it, with no
// reading and no descriptor more: a run whose caller left it few keeps
// them for its work. Any other is judged as mount_facts_of judges it.
mount_facts mount_facts_in(mount_view& view, int fd, int dir_fd);

// Just the judgement.
mount_judgement judge_mount_of(mount_view& view, int fd);

// The table, read once for the run (or as set); false when it cannot be
// read.
bool mount_table_text(mount_view& view, std::string_view* text);

// Judges fd's mount now, while the view's reading of the table may still be
// fresh, and so pins it: called before the run changes the table itself,
// for a descriptor of the same mount it will meet after. Asks nothing
// where the kernel answers for each mount.
void pin_mount_of(mount_view& view, int fd);

// How many mounts of an accepted type belong to uid (see
// count_user_mounts), by the kept count or the one reading of the table,
// and what the run mounted and unmounted since; -1 when neither can be had.
// A reading gone stale only counts a mount freed since: it refuses sooner,
// never later.
int user_mounts_held(mount_view& view, const char* accepted_types, uid_t uid);

// Where the kernel lists a namespace's mounts by unique IDs (Linux 6.11 and
// later), user_mounts_held keeps its count in fd, the user's mounts lock
// file, between runs (held_ledger.hpp): the next run asks only whether the
// mounts counted still stand, and about the mounts made since. -1: none.
void keep_count_in(mount_view& view, int fd);

// What the run did, kept instead of reading the table again. mounted: fd
// names what its helper left on a mount point that was no mount's root
// before; the kernel is asked what it is where it answers for one mount,
// and elsewhere it counts as one of uid's, of an accepted type, only when
// the helper said it mounted (exit status 0): after a helper that failed,
// what stands there may be the user's own. The mount of a helper that said
// it mounted, not kept so (moved off the point, or fd -1: the name gone),
// is counted by the next count's look at the mounts made since.
// unmounted: the facts of a mount the run detached; its pin goes, so that
// the mount is freed with the run's last descriptor of it.
void note_mounted(mount_view& view, int fd, const char* accepted_types, uid_t uid, bool helper_mounted);
void note_unmounted(mount_view& view, const mount_facts& facts);
