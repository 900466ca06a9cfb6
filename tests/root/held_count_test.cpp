// SPDX-License-Identifier: MIT
// The user's mount count kept between runs in their mounts lock file: each
// run's count is the one the whole mount table gives, whatever was mounted,
// unmounted or moved since the last, by whom. Needs root, like every
// private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fixtures/private_home.hpp"
#include "system/held_ledger.hpp"
#include "system/mount_view.hpp"
#include "system/mountinfo.hpp"
#include "system/unique_fd.hpp"

namespace {

using held_count = private_home;

constexpr const char* types = "tmpfs";

int table_count(uid_t uid)
{
    const std::string table = read_file("/proc/self/mountinfo");
    return count_user_mounts(table.data(), table.size(), types, uid);
}

struct run_count {
    int held;
    int listed;  // mounts the run asked the kernel about, beyond the ledger's
    bool kept;
};

// One run's count, with a view of its own as each process has.
run_count count_in_a_run(int ledger_fd, uid_t uid)
{
    mount_view view;
    keep_count_in(view, ledger_fd);
    const int held = user_mounts_held(view, types, uid);
    return {held, view.mounts_listed, view.ledger_kept};
}

TEST_F(held_count, each_run_counts_as_the_table_does)
{
    const unique_fd ledger(open("/run/.mounts-test", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(ledger.get(), 0) << std::strerror(errno);
    const uid_t uid = nobody.uid;
    const std::string own = "uid=" + std::to_string(uid);
    int made = 0;
    auto mount_at_victim = [&](const std::string& options, const char* type = "tmpfs") {
        const std::string path = victim + "/m" + std::to_string(made++);
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        EXPECT_EQ(mount("held", path.c_str(), type, 0, options.c_str()), 0) << std::strerror(errno);
        return path;
    };
    const std::string first = mount_at_victim(own);
    const std::string second = mount_at_victim(own);
    mount_at_victim(own);

    run_count c = count_in_a_run(ledger.get(), uid);
    if (!c.kept)
        GTEST_SKIP() << "this kernel lists no namespace's mounts by unique ID (Linux 6.11)";
    EXPECT_EQ(c.held, 3);
    EXPECT_EQ(c.held, table_count(uid));
    EXPECT_GT(c.listed, 3) << "the first count asks about every mount";

    c = count_in_a_run(ledger.get(), uid);
    EXPECT_EQ(c.held, 3);
    EXPECT_EQ(c.listed, 0) << "nothing was mounted since";

    // Mounted since by anyone (as by a run killed before it noted its
    // helper's mount): the user's count, someone else's and another type's
    // do not.
    mount_at_victim(own);
    mount_at_victim("uid=12345");
    mount_at_victim("", "ramfs");
    c = count_in_a_run(ledger.get(), uid);
    EXPECT_EQ(c.held, 4);
    EXPECT_EQ(c.held, table_count(uid));
    EXPECT_EQ(c.listed, 3) << "only the mounts made since are asked about";

    // Unmounted since, and moved since: a moved mount keeps its ID.
    ASSERT_EQ(umount2(first.c_str(), MNT_DETACH), 0);
    ASSERT_EQ(mkdir((home + "/moved").c_str(), 0755), 0);
    ASSERT_EQ(mount(second.c_str(), (home + "/moved").c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
    c = count_in_a_run(ledger.get(), uid);
    EXPECT_EQ(c.held, 3);
    EXPECT_EQ(c.held, table_count(uid));
    EXPECT_EQ(c.listed, 0);

    // A ledger of another namespace, user or types, or one cut short, is
    // not trusted: the count is made anew, asking about every mount.
    std::vector<held_ledger> ledgers;
    ASSERT_TRUE(read_held_ledgers(ledger.get(), &ledgers));
    ASSERT_EQ(ledgers.size(), 1u);
    const held_ledger kept = ledgers[0];
    const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* what;
        held_ledger ledger;
        bool cut_short;
    } untrusted[] = {
        {"another namespace", {kept.namespace_id + 1, uid, types, all, {}}, false},
        {"another user", {kept.namespace_id, uid + 1, types, all, {}}, false},
        {"other types", {kept.namespace_id, uid, "tmpfs,ramfs", all, {}}, false},
        {"cut short", {kept.namespace_id, uid, types, all, {}}, true},
    };
    for (const auto& u : untrusted) {
        SCOPED_TRACE(u.what);
        ASSERT_TRUE(write_held_ledgers(ledger.get(), {u.ledger}));
        if (u.cut_short) {
            ASSERT_EQ(ftruncate(ledger.get(), 20), 0);
        }
        c = count_in_a_run(ledger.get(), uid);
        EXPECT_EQ(c.held, table_count(uid));
        EXPECT_GT(c.listed, 3);
    }

    // Runs of this namespace and another, in turn, each keep their own.
    held_ledger other = kept;
    other.namespace_id = kept.namespace_id + 1;
    ASSERT_TRUE(write_held_ledgers(ledger.get(), {other}));
    for (int turn = 0; turn < 2; ++turn) {
        c = count_in_a_run(ledger.get(), uid);
        EXPECT_EQ(c.held, table_count(uid));
        EXPECT_EQ(c.listed > 3, turn == 0) << turn;
        ASSERT_TRUE(read_held_ledgers(ledger.get(), &ledgers));
        ASSERT_EQ(ledgers.size(), 2u);
        EXPECT_EQ(ledgers[1].namespace_id, other.namespace_id);
    }
}

} // namespace
