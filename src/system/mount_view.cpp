// SPDX-License-Identifier: MIT
#include "system/mount_view.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

// The kernel's statmount, as Linux 6.8 and later define it; the C library
// of the oldest systems we build on knows neither the call nor its types.
#ifndef SYS_statmount
#if defined(__alpha__)
#define SYS_statmount 567
#else
#define SYS_statmount 457
#endif
#endif
#ifndef SYS_listmount
#if defined(__alpha__)
#define SYS_listmount 568
#else
#define SYS_listmount 458
#endif
#endif
constexpr unsigned statx_mnt_id_unique = 0x4000U;
constexpr std::uint64_t statmount_mnt_basic = 0x2;
constexpr std::uint64_t statmount_fs_type = 0x20;
constexpr std::uint64_t statmount_mnt_ns_id = 0x40;
constexpr std::uint64_t statmount_mnt_opts = 0x80;
constexpr std::uint64_t statmount_fs_subtype = 0x100;

struct mnt_id_request {
    std::uint32_t size;
    std::uint32_t spare;
    std::uint64_t mnt_id;
    std::uint64_t param;
};

// The fixed part of the answer; strings follow it, named by their offset
// from its end.
struct statmount_answer {
    std::uint32_t size;
    std::uint32_t mnt_opts;
    std::uint64_t mask;
    std::uint32_t sb_dev_major;
    std::uint32_t sb_dev_minor;
    std::uint64_t sb_magic;
    std::uint32_t sb_flags;
    std::uint32_t fs_type;
    std::uint64_t mnt_id;
    std::uint64_t mnt_parent_id;
    std::uint32_t mnt_id_old;
    std::uint32_t mnt_parent_id_old;
    std::uint64_t mnt_attr;
    std::uint64_t mnt_propagation;
    std::uint64_t mnt_peer_group;
    std::uint64_t mnt_master;
    std::uint64_t propagate_from;
    std::uint32_t mnt_root;
    std::uint32_t mnt_point;
    std::uint64_t mnt_ns_id;
    std::uint32_t fs_subtype;
    std::uint32_t sb_source;
    std::uint32_t opt_num;
    std::uint32_t opt_array;
    std::uint32_t opt_sec_num;
    std::uint32_t opt_sec_array;
    std::uint64_t spare[46];
};
static_assert(sizeof(statmount_answer) == 512, "the kernel's struct statmount");

// One answer's room: the fixed part and its strings (a CIFS mount's
// options run to some hundred bytes).
constexpr std::size_t answer_room = 8192;

struct kernel_mount {
    std::string type;  // "fuse.sshfs", as mountinfo writes it
    std::string options;
    bool options_known;
    std::uint64_t table_id;
};

// statmount into answer of size room, its fixed part copied into head: 0,
// or its errno.
int ask_statmount(std::uint64_t id, std::uint64_t mask, char* answer, std::size_t room, statmount_answer* head)
{
    mnt_id_request request{sizeof request, 0, id, mask};
    if (syscall(SYS_statmount, &request, answer, room, 0) != 0)
        return errno;
    std::memcpy(head, answer, sizeof *head);
    return 0;
}

// 0, or the errno of statmount.
int ask_kernel(mount_view& view, std::uint64_t id, std::uint64_t mask, kernel_mount* out)
{
    alignas(8) static char answer[answer_room];
    ++view.kernel_asked;
    statmount_answer head;
    if (int error = ask_statmount(id, mask, answer, sizeof answer, &head))
        return error;
    const char* strings = answer + sizeof head;
    const std::size_t room = std::min<std::size_t>(head.size, sizeof answer) - sizeof head;
    auto text = [&](std::uint32_t offset) {
        return offset < room ? std::string(strings + offset, strnlen(strings + offset, room - offset)) : std::string();
    };
    if ((head.mask & statmount_fs_type) == 0)
        return EINVAL;
    out->type = text(head.fs_type);
    if ((head.mask & statmount_fs_subtype) != 0)
        out->type += "." + text(head.fs_subtype);
    // A file system that shows no options leaves the flag unset.
    out->options_known = (head.mask & statmount_mnt_opts) != 0;
    out->options = out->options_known ? text(head.mnt_opts) : std::string();
    out->table_id = (head.mask & statmount_mnt_basic) != 0 ? head.mnt_id_old : 0;
    return 0;
}

// The unique ID of our mount namespace, by statmount of the root's mount;
// false where the kernel cannot say (before 6.11).
bool namespace_id(std::uint64_t* id)
{
    struct statx sx;
    if (statx(AT_FDCWD, "/", AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, statx_mnt_id_unique, &sx) != 0 ||
        (sx.stx_mask & statx_mnt_id_unique) == 0)
        return false;
    alignas(8) char answer[sizeof(statmount_answer)];
    statmount_answer head;
    if (ask_statmount(sx.stx_mnt_id, statmount_mnt_ns_id, answer, sizeof answer, &head) != 0)
        return false;
    *id = head.mnt_ns_id;
    return (head.mask & statmount_mnt_ns_id) != 0 && *id != 0;
}

// Whether a mount of this unique ID still stands in our namespace: 1 or
// 0, or -1 when the kernel cannot say.
int still_stands(mount_view& view, std::uint64_t id)
{
    alignas(8) char answer[sizeof(statmount_answer)];
    statmount_answer head;
    ++view.kernel_asked;
    const int error = ask_statmount(id, statmount_mnt_basic, answer, sizeof answer, &head);
    return error == 0 ? 1 : error == ENOENT ? 0 : -1;
}

// At most this many mounts pinned, a few a run (/, /home, the home's, the
// shares an unmount meets): past that a mount only costs a reading more.
constexpr std::size_t most_pins = 16;

// Whether the view may keep fd: only one below half of what RLIMIT_NOFILE
// allows, so that the run's own opens keep the rest. One not kept costs
// only a reading more.
bool room_to_keep(int fd)
{
    rlimit limit;
    if (fd < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(fd) < limit.rlim_cur / 2;
}

bool read_table(mount_view& view)
{
    std::string text;
    unique_fd from;
    // The old reading's descriptor first: the new one needs no second.
    view.table_fd.reset();
    errno = 0;
    if (!read_mountinfo(&text, &from)) {
        view.table_error = errno;
        return false;
    }
    if (room_to_keep(from.get()))
        view.table_fd = std::move(from);
    view.table_stale = view.table_fd.get() < 0;
    view.table = std::move(text);
    view.lines = parse_mountinfo(view.table);
    view.table_read = true;
    ++view.table_reads;
    return true;
}

const own_mount* own_of(const mount_view& view, std::uint64_t id)
{
    for (const own_mount& m : view.own) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

const mount_pin* pin_of(const mount_view& view, std::uint64_t id)
{
    for (const mount_pin& p : view.pins) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

// Keeps a duplicate of fd, an O_PATH descriptor on a mount judged sound,
// while the run has room for it.
void pin_by(mount_view& view, int fd, std::uint64_t id, const std::string& type)
{
    if (view.pins.size() >= most_pins)
        return;
    unique_fd pin(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (room_to_keep(pin.get()))
        view.pins.push_back(mount_pin{std::move(pin), id, type});
}

// Whether nothing was mounted, unmounted or moved in our namespace since
// the table was read: the kernel marks the descriptor it was read from at
// each change, and a poll reports the mark once. A poll that tells a change
// or fails leaves the reading stale until the table is read again.
bool reading_fresh(mount_view& view)
{
    if (view.table_fd.get() < 0)
        return false;
    pollfd p{view.table_fd.get(), POLLPRI, 0};
    if (poll(&p, 1, 0) == 0)
        return true;
    view.table_fd.reset();
    view.table_stale = true;
    return false;
}

// The facts of fd's mount by its ID in the table. One that the run mounted
// and pinned is known from what it kept, one it pinned from its pin. Any other
// is judged by its line only in a fresh reading: an ID freed since the
// table was read (a user's share unmounted by their own run, an automount
// expired) goes to the next mount made, a user's FUSE mount on their home
// as well as any, and a mount made since (the user may mount on a name of a
// path while root walks it) is not listed. The table is read again then,
// and a mount it does not list is not known. A fresh line is true of fd's
// mount, which fd keeps from being freed: a dup of fd keeps it so for the
// run.
void facts_from_table(mount_view& view, int fd, mount_facts* facts)
{
    // The run's own only while pinned: an unmount run takes no lock, and
    // the ID it frees goes to the next mount made, a user's FUSE mount too.
    const own_mount* m = own_of(view, facts->id);
    if (m != nullptr && !m->gone && pin_of(view, facts->id) != nullptr) {
        facts->own = true;
        facts->table_id = m->table_id;
        facts->type = m->type;
        facts->judgement = mount_judgement::ok;
        return;
    }
    if (const mount_pin* pin = pin_of(view, facts->id)) {
        facts->table_id = pin->id;
        facts->type = pin->type;
        facts->judgement = mount_judgement::ok;
        return;
    }
    if (!reading_fresh(view) && !read_table(view))
        return;
    const mountinfo_line* line = find_mount(view.lines, facts->id);
    if (line == nullptr)
        return;
    facts->table_id = line->id;
    facts->type = line->type;
    facts->judgement =
        is_users_mount(line->type, line->super_options) ? mount_judgement::users_file_system : mount_judgement::ok;
    // A user's file system is refused at once: pinned, it would only be
    // kept busy, and their own unmount of it fail. Only an O_PATH
    // descriptor is kept, whose close asks its file system nothing.
    const int flags = fcntl(fd, F_GETFL);
    if (facts->judgement == mount_judgement::ok && flags >= 0 && (flags & O_PATH) != 0)
        pin_by(view, fd, line->id, facts->type);
}

// The facts of a mount by its unique ID, from the kernel; false when the
// kernel cannot say (no statmount, or one without the options a FUSE
// mount's owner is told by), and the view is then to use the table.
bool facts_from_kernel(mount_view& view, mount_facts* facts)
{
    kernel_mount m{};
    int error = ask_kernel(view, facts->id, statmount_fs_type | statmount_fs_subtype | statmount_mnt_basic, &m);
    // Only FUSE's owner is read from its options: a CIFS mount's run long.
    if (error == 0 && is_fuse_type(m.type))
        error = ask_kernel(view, facts->id,
                           statmount_fs_type | statmount_fs_subtype | statmount_mnt_basic | statmount_mnt_opts, &m);
    if (error == ENOENT) {
        // Not in our namespace (any longer): not known, whatever it is.
        if (view.source == mount_source::undecided)
            view.source = mount_source::kernel;
        return true;
    }
    if (error != 0 || (is_fuse_type(m.type) && !m.options_known))
        return false;
    view.source = mount_source::kernel;
    if (const own_mount* own = own_of(view, facts->id); own != nullptr && !own->gone)
        facts->own = true;
    facts->table_id = m.table_id;
    facts->type = m.type;
    facts->judgement = is_users_mount(m.type, m.options) ? mount_judgement::users_file_system : mount_judgement::ok;
    return true;
}

bool is_listed(const mount_view& view, std::uint64_t table_id)
{
    return table_id != 0 && find_mount(view.lines, table_id) != nullptr;
}

// Whether a mount the helper just made is listed, and so counted, by the
// table: a reading made before it cannot list it, and a line of its ID
// there is of a mount gone since (the user's FUSE mount, detached so that
// the share takes its ID and is counted as no share), so the table is read
// again.
bool listed_before(mount_view& view, std::uint64_t table_id)
{
    if (!is_listed(view, table_id))
        return false;
    return !read_table(view) || is_listed(view, table_id);
}

} // namespace

mount_view& run_mount_view()
{
    static mount_view view;
    return view;
}

void set_mount_table(mount_view& view, std::string text)
{
    view.source = mount_source::table;
    // Not read from the kernel by the view: never known fresh, though
    // counted as it is.
    view.table_fd.reset();
    view.table_stale = false;
    view.table = std::move(text);
    view.lines = parse_mountinfo(view.table);
    view.table_read = true;
    view.held_of_reading = -1;
}

void use_table_only(mount_view& view)
{
    view.source = mount_source::table;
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
    mount_facts facts{mount_judgement::unknown, 0, 0, false, false, {}, false};
    // AT_STATX_DONT_SYNC: FUSE, CIFS and NFS answer from what they hold,
    // asking their server nothing.
    const int flags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;
    struct statx sx;
    const unsigned wanted = view.source == mount_source::table ? STATX_MNT_ID : statx_mnt_id_unique;
    if (statx(fd, "", flags, wanted, &sx) != 0)
        return facts;
    facts.mount_root_known = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    facts.mount_root = facts.mount_root_known && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (view.source != mount_source::table && (sx.stx_mask & statx_mnt_id_unique) != 0) {
        facts.id = sx.stx_mnt_id;
        if (facts_from_kernel(view, &facts))
            return facts;
        // No statmount here: the table answers from now on, by the IDs it
        // lists.
        facts.judgement = mount_judgement::unknown;
        view.source = mount_source::table;
        if (statx(fd, "", flags, STATX_MNT_ID, &sx) != 0)
            return facts;
    }
    if (view.source == mount_source::undecided)
        view.source = mount_source::table;
    if ((sx.stx_mask & STATX_MNT_ID) != 0) {
        facts.id = sx.stx_mnt_id;
        facts_from_table(view, fd, &facts);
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

mount_facts mount_facts_in(mount_view& view, int fd, int dir_fd)
{
    const int flags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;
    struct statx dir, sx;
    if (view.source == mount_source::table && statx(dir_fd, "", flags, STATX_MNT_ID, &dir) == 0 &&
        statx(fd, "", flags, STATX_MNT_ID, &sx) == 0 && (dir.stx_mask & sx.stx_mask & STATX_MNT_ID) != 0 &&
        dir.stx_mnt_id == sx.stx_mnt_id && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
        return mount_facts{mount_judgement::ok, sx.stx_mnt_id, sx.stx_mnt_id, false, true, {}, false};
    return mount_facts_of(view, fd);
}

mount_judgement judge_mount_of(mount_view& view, int fd)
{
    return mount_facts_of(view, fd).judgement;
}

void pin_mount_of(mount_view& view, int fd)
{
    if (view.source == mount_source::table)
        mount_facts_of(view, fd);
}

namespace {

// 1 when the mount of this unique ID is one of uid's of an accepted type,
// 0 when it is not or is gone, -1 when the kernel cannot say.
int held_by(mount_view& view, std::uint64_t id, const char* accepted_types, uid_t uid)
{
    kernel_mount m{};
    int error = ask_kernel(view, id, statmount_fs_type | statmount_fs_subtype, &m);
    // Only a mount of an accepted type is asked for its options: a CIFS
    // mount's run long.
    if (error == 0 && is_accepted_type(accepted_types, m.type))
        error = ask_kernel(view, id, statmount_fs_type | statmount_fs_subtype | statmount_mnt_opts, &m);
    if (error == ENOENT)
        return 0;
    if (error != 0)
        return -1;
    return is_users_share(m.type, m.options, accepted_types, uid) ? 1 : 0;
}

// The unique IDs of our namespace's mounts newer than after (every one for
// 0), newest first. listmount lists the whole namespace only where it also
// takes LISTMOUNT_REVERSE (6.11); 6.8 listed the root's own children alone,
// which would leave the count short.
bool list_mounts_after(std::uint64_t after, std::vector<std::uint64_t>* ids)
{
    constexpr std::uint64_t listmount_root = ~std::uint64_t{0};
    constexpr unsigned listmount_reverse = 1;
    std::uint64_t page[512];
    mnt_id_request request{sizeof request, 0, listmount_root, 0};
    ids->clear();
    for (;;) {
        const long n = syscall(SYS_listmount, &request, page, std::size(page), listmount_reverse);
        if (n < 0)
            return false;
        for (long i = 0; i < n; ++i) {
            if (page[i] <= after)
                return true;
            ids->push_back(page[i]);
        }
        if (static_cast<std::size_t>(n) < std::size(page))
            return true;
        request.param = page[n - 1];
    }
}

// Adds to held the user's mounts among those newer than *newest, which is
// then the newest of all; false where the kernel cannot say.
bool add_held_after(mount_view& view, const char* accepted_types, uid_t uid, std::uint64_t* newest,
                    std::vector<std::uint64_t>* held)
{
    std::vector<std::uint64_t> newer;
    if (!list_mounts_after(*newest, &newer))
        return false;
    view.mounts_listed += static_cast<int>(newer.size());
    for (std::uint64_t id : newer) {
        const int h = held_by(view, id, accepted_types, uid);
        if (h < 0)
            return false;
        if (h == 1 && std::find(held->begin(), held->end(), id) == held->end())
            held->push_back(id);
    }
    if (!newer.empty())
        *newest = newer.front();
    return true;
}

// Brings the kept count up to date: of the mounts it counted, those still
// standing (a mount keeps its type and owner), and the user's among those
// made since, which the kernel gives higher IDs than any before, whoever
// made them: a run killed before it noted its helper's mount leaves that
// mount to the next count. False where the kernel cannot keep one; the
// table then counts.
bool load_ledger(mount_view& view, const char* accepted_types, uid_t uid)
{
    view.ledger_loaded = true;
    std::uint64_t ns = 0;
    if (view.ledger_fd < 0 || view.source == mount_source::table || !namespace_id(&ns))
        return false;
    std::vector<held_ledger> ledgers;
    if (!read_held_ledgers(view.ledger_fd, &ledgers))
        ledgers.clear();
    const auto ours = std::find_if(ledgers.begin(), ledgers.end(), [&](const held_ledger& l) {
        return l.namespace_id == ns && l.uid == uid && l.types == accepted_types;
    });
    const bool trusted = ours != ledgers.end();
    held_ledger kept = trusted ? *ours : held_ledger{ns, uid, accepted_types, 0, {}};
    std::vector<std::uint64_t> held;
    for (std::uint64_t id : kept.ids) {
        const int stands = still_stands(view, id);
        if (stands < 0)
            return false;
        if (stands == 1)
            held.push_back(id);
    }
    const std::uint64_t newest = kept.newest;
    if (!add_held_after(view, accepted_types, uid, &kept.newest, &held))
        return false;
    const bool changed = !trusted || kept.newest != newest || held != kept.ids;
    kept.ids = std::move(held);
    view.ledger = std::move(kept);
    view.ledger_kept = true;
    view.source = mount_source::kernel;
    // Ours first, then the other namespaces' as they were. A ledger that
    // cannot be written costs the next run a count anew.
    if (changed) {
        std::vector<held_ledger> written{view.ledger};
        for (const held_ledger& l : ledgers) {
            if (l.namespace_id != ns && l.uid == uid && written.size() < held_ledgers_kept)
                written.push_back(l);
        }
        write_held_ledgers(view.ledger_fd, written);
    }
    return true;
}

} // namespace

void keep_count_in(mount_view& view, int fd)
{
    view.ledger_fd = fd;
}

int user_mounts_held(mount_view& view, const char* accepted_types, uid_t uid)
{
    if (!view.ledger_loaded)
        load_ledger(view, accepted_types, uid);
    if (view.ledger_kept && view.ledger.uid == uid && view.ledger.types == accepted_types) {
        // A helper's mount the run could not note is among the mounts made
        // since the count.
        if (view.helper_unnoted) {
            if (!add_held_after(view, accepted_types, uid, &view.ledger.newest, &view.ledger.ids))
                return -1;
            view.helper_unnoted = false;
        }
        // And what the run mounted since.
        int count = static_cast<int>(view.ledger.ids.size());
        for (const own_mount& m : view.own) {
            if (!m.gone && m.users_share &&
                std::find(view.ledger.ids.begin(), view.ledger.ids.end(), m.id) == view.ledger.ids.end())
                ++count;
        }
        return count;
    }
    // The run's first count is of a fresh reading: one made before it took
    // the user's mounts lock (its crd-file's walk reads the table) misses
    // what a run of theirs that held the lock mounted since. Once the run
    // changed the table itself, a stale line only counts a mount freed
    // since: it refuses sooner, never later.
    if (view.own.empty() && view.table_fd.get() >= 0)
        reading_fresh(view);
    // A helper's mount the run could not note is counted only by a reading
    // made since.
    if ((!view.table_read || (view.own.empty() && view.table_stale) || view.helper_unnoted) && !read_table(view))
        return -1;
    view.helper_unnoted = false;
    // A run counts for one user and one list of types, before each entry.
    if (view.held_of_reading != view.table_reads || view.held_uid != uid || view.held_types != accepted_types) {
        view.held_in_table = 0;
        for (const mountinfo_line& line : view.lines)
            view.held_in_table += is_users_share(line.type, line.super_options, accepted_types, uid) ? 1 : 0;
        view.held_of_reading = view.table_reads;
        view.held_uid = uid;
        view.held_types = accepted_types;
    }
    int count = view.held_in_table;
    // Less what the run unmounted since.
    for (const own_mount& m : view.own) {
        // Only one unmounted since this reading: a later one lacks it, and
        // its ID may be another mount's by then.
        const mountinfo_line* line =
            m.gone && m.reading == view.table_reads ? find_mount(view.lines, m.table_id) : nullptr;
        if (line != nullptr && is_users_share(line->type, line->super_options, accepted_types, uid))
            --count;
    }
    // What the run mounted since the table was read.
    for (const own_mount& m : view.own) {
        if (!m.gone && m.users_share && !is_listed(view, m.table_id))
            ++count;
    }
    return count;
}

void note_mounted(mount_view& view, int fd, const char* accepted_types, uid_t uid, bool helper_mounted)
{
    // The mount of a helper that said it mounted, not kept here as the
    // run's own, is looked for by the next count: the user may have renamed
    // the point away, with the share on it, or put another share of the
    // run's there.
    if (view.source != mount_source::table) {
        const mount_facts facts = mount_facts_of(view, fd);
        // Only a mount judged sound: a user's FUSE mount stacked on the
        // fresh share since is not the run's.
        kernel_mount m{};
        if (view.source != mount_source::kernel || !facts.mount_root || facts.own ||
            facts.judgement != mount_judgement::ok || listed_before(view, facts.table_id) ||
            ask_kernel(view, facts.id,
                       statmount_fs_type | statmount_fs_subtype | statmount_mnt_basic | statmount_mnt_opts, &m) != 0) {
            view.helper_unnoted = view.helper_unnoted || helper_mounted;
            return;
        }
        // Counted by its options, as the table would count it.
        view.own.push_back(own_mount{facts.id, m.table_id, m.type,
                                     is_users_share(m.type, m.options, accepted_types, uid), false,
                                     view.table_reads});
        return;
    }
    // By its ID alone: a mount the table as read does not list is the
    // helper's own, of the type it mounts, for the user it was told (uid=).
    // A failed helper mounted nothing to count, as far as the table path
    // can tell without reading it again.
    if (!helper_mounted)
        return;
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_mask & STATX_MNT_ID) == 0 || (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0 || own_of(view, sx.stx_mnt_id) != nullptr ||
        listed_before(view, sx.stx_mnt_id)) {
        view.helper_unnoted = true;
        return;
    }
    view.own.push_back(own_mount{sx.stx_mnt_id, sx.stx_mnt_id, {}, true, false, view.table_reads});
    // Pinned, so that its ID stays the share's for the run.
    if ((fcntl(fd, F_GETFL) & O_PATH) != 0)
        pin_by(view, fd, sx.stx_mnt_id, {});
}

void note_unmounted(mount_view& view, const mount_facts& facts)
{
    if (facts.id == 0)
        return;
    std::erase_if(view.pins, [&](const mount_pin& p) { return p.id == facts.id; });
    for (own_mount& m : view.own) {
        if (m.id == facts.id) {
            m.gone = true;
            m.reading = view.table_reads;
            return;
        }
    }
    view.own.push_back(own_mount{facts.id, facts.table_id, facts.type, false, true, view.table_reads});
}
