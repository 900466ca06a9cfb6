// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "run/mount_point.hpp"
#include "system/mount_view.hpp"
#include "system/mountinfo.hpp"
#include "system/unique_fd.hpp"

namespace {

// A home directory with one thing of each kind in it.
class mount_point_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarvik-mp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        ASSERT_EQ(mkdir((home + "/dir").c_str(), 0755), 0);
        ASSERT_EQ(symlink("dir", (home + "/link").c_str()), 0);
        ASSERT_EQ(symlink("/proc", (home + "/link-to-mount").c_str()), 0);
        int f = open((home + "/file").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0);
        close(f);
        home_fd = open(home.c_str(), O_PATH | O_DIRECTORY);
        ASSERT_GE(home_fd, 0);
        owner = geteuid();
    }
    void TearDown() override
    {
        close(home_fd);
        std::string cmd = "rm -rf '" + home + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    mount_point_status status(const char* name, run_mode mode, uid_t caller)
    {
        mount_point_check c = check_mount_point(home_fd, name, mode, caller, "cifs,smb3");
        if (c.fd >= 0)
            close(c.fd);
        EXPECT_EQ(c.fd >= 0, c.status == mount_point_status::ok);
        return c.status;
    }

    std::string home;
    int home_fd = -1;
    uid_t owner = 0;
};

TEST_F(mount_point_fixture, mount_mode)
{
    // Any uid but the owner's and root's.
    uid_t stranger = owner + 1000;
    using s = mount_point_status;
    const struct {
        const char* name;
        uid_t caller;
        s expected;
    } cases[] = {
        {"dir", owner, s::ok},
        {"dir", 0, s::ok},
        {"dir", stranger, s::not_owned},
        {"link", owner, s::symbolic_link},
        {"link", 0, s::symbolic_link},
        {"link-to-mount", 0, s::symbolic_link},
        {"file", owner, s::not_directory},
        {"missing", owner, s::missing},
        {"..", 0, s::bad_path},
        {".", 0, s::bad_path},
        {"", 0, s::bad_path},
        {"dir/", 0, s::bad_path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status(c.name, run_mode::mount, c.caller), c.expected);
    }
}

TEST_F(mount_point_fixture, umount_mode_wants_a_mount_point)
{
    using s = mount_point_status;
    EXPECT_EQ(status("dir", run_mode::umount, owner), s::not_mount_point);
    EXPECT_EQ(status("link-to-mount", run_mode::umount, 0), s::symbolic_link);
    EXPECT_EQ(status("file", run_mode::umount, 0), s::not_directory);

    // /proc is a mount root of a type tarvik never unmounts, unless the
    // build accepts it; and a mount of an accepted type counts as mounted.
    int root = open("/", O_PATH | O_DIRECTORY);
    ASSERT_GE(root, 0);
    mount_point_check c = check_mount_point(root, "proc", run_mode::umount, owner + 1000, "cifs,smb3");
    EXPECT_EQ(c.status, s::not_accepted_type);
    EXPECT_EQ(c.fd, -1);
    // An ordinary caller unmounts only a mount that belongs to them.
    c = check_mount_point(root, "proc", run_mode::umount, owner + 1000, "cifs,proc");
    EXPECT_EQ(c.status, s::not_owned);
    c = check_mount_point(root, "proc", run_mode::umount, 0, "cifs,proc");
    EXPECT_EQ(c.status, s::ok);
    EXPECT_GE(c.fd, 0);
    close(c.fd);
    c = check_mount_point(root, "proc", run_mode::mount, 0, "proc");
    EXPECT_EQ(c.status, s::already_mounted);
    c = check_mount_point(root, "proc", run_mode::mount, 0, "cifs");
    EXPECT_EQ(c.status, s::ok);
    close(c.fd);
    close(root);
}

TEST_F(mount_point_fixture, descriptor_is_the_checked_directory)
{
    mount_point_check c = check_mount_point(home_fd, "dir", run_mode::mount, owner, "cifs");
    ASSERT_EQ(c.status, mount_point_status::ok);
    struct stat by_fd, by_path;
    ASSERT_EQ(fstat(c.fd, &by_fd), 0);
    ASSERT_EQ(stat((home + "/dir").c_str(), &by_path), 0);
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
    EXPECT_EQ(by_fd.st_dev, by_path.st_dev);
    EXPECT_TRUE(fcntl(c.fd, F_GETFD) & FD_CLOEXEC);
    close(c.fd);
}

TEST_F(mount_point_fixture, home_of_a_mount_point)
{
    const char* name = nullptr;
    const std::string dir = home + "/dir";  // name points into it
    int fd = open_home_of(dir.c_str(), &name);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(name, "dir");
    struct stat by_fd, by_path;
    ASSERT_EQ(fstat(fd, &by_fd), 0);
    ASSERT_EQ(stat(home.c_str(), &by_path), 0);
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
    close(fd);
    EXPECT_EQ(open_home_of((home + "/missing/dir").c_str(), &name), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open_home_of("nohome", &name), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A mount's line by its ID, as the view finds it.
std::string type_of(const std::string& mountinfo, std::uint64_t id)
{
    const std::vector<mountinfo_line> lines = parse_mountinfo(mountinfo);
    const mountinfo_line* line = find_mount(lines, id);
    return line != nullptr ? std::string(line->type) : std::string();
}

bool is_users(const std::string& mountinfo, std::uint64_t id)
{
    const std::vector<mountinfo_line> lines = parse_mountinfo(mountinfo);
    const mountinfo_line* line = find_mount(lines, id);
    return line != nullptr && is_users_mount(line->type, line->super_options);
}

TEST(find_mount, finds_the_type_by_mount_id)
{
    const std::string mountinfo =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "95 22 0:40 / /home/a\\040b rw shared:5 master:1 - cifs //srv/a rw\n"
        "96 95 0:41 / /home/x rw - tmpfs tmpfs rw\n"
        "960 95 0:42 / /home/y rw - smb3 //srv/y rw";
    const struct {
        std::uint64_t id;
        const char* type;
    } cases[] = {{22, "proc"}, {95, "cifs"}, {96, "tmpfs"}, {960, "smb3"}, {9, ""}, {9600, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(type_of(mountinfo, c.id), c.type);
    }
}

TEST(is_users_mount, is_fuse_mounted_for_anyone_but_root)
{
    const std::string mountinfo =
        "30 1 0:50 / /home/alice rw,nosuid,nodev - fuse.sshfs alice@host: rw,user_id=1000,group_id=1000,allow_other\n"
        "31 1 0:51 / /home/bob rw - fuse /dev/fuse rw,user_id=1001,group_id=1001\n"
        "32 1 8:1 / /media/usb rw - fuseblk /dev/sdb1 rw,user_id=1002,group_id=1002,default_permissions\n"
        // Root's own: a cluster file system's client.
        "33 1 0:52 / /home rw - fuse.glusterfs srv:/homes rw,user_id=0,group_id=0,allow_other\n"
        // user_id= must be read as a whole item, from the super options.
        "34 1 0:53 / /home/carol rw,user_id=0 - fuse.rclone remote: rw,user_id=00,group_id=0\n"
        "35 1 0:54 / /home/dave rw - fusectl fusectl rw\n"
        "36 1 0:55 / /home/erin rw - tmpfs tmpfs rw,uid=1000\n"
        "37 1 0:56 / /home/frank rw - cifs //srv/f rw,user_id=1000";
    const struct {
        std::uint64_t id;
        bool users;
    } cases[] = {{30, true}, {31, true}, {32, true}, {33, false}, {34, true},
                 {35, false}, {36, false}, {37, false}, {99, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(is_users(mountinfo, c.id), c.users);
    }
    // By device, on a kernel without mount IDs: a bind mount of the same
    // file system elsewhere counts too.
    const std::string bound =
        mountinfo + "\n38 1 0:50 /sub /srv/alice rw - fuse.sshfs alice@host: rw,user_id=1000,group_id=1000\n";
    EXPECT_EQ(users_file_system_on(bound.data(), bound.size(), "0:50"), 1);
    EXPECT_EQ(users_file_system_on(bound.data(), bound.size(), "0:52"), 0);
    EXPECT_EQ(users_file_system_on(bound.data(), bound.size(), "0:55"), 0);
    EXPECT_EQ(users_file_system_on(bound.data(), bound.size(), "0:99"), -1);
}

TEST(count_user_mounts, counts_accepted_mounts_whose_super_options_name_the_uid)
{
    const std::string mountinfo =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw,uid=1000\n"
        "95 22 0:40 / /home/a\\040b rw shared:5 master:1 - cifs //srv/a rw,vers=3.1.1,uid=1000,forceuid,gid=100\n"
        "96 95 0:41 / /elsewhere rw - smb3 //srv/b rw,uid=1000\n"
        // The uid is read from the super options only, as a whole item.
        "97 95 0:42 / /home/uid=1000 rw,uid=1000 - cifs //srv/uid=1000 rw,uid=10000,cruid=1000\n"
        "98 95 0:43 / /x rw - cifs //srv/c rw,uid=10001\n"
        "99 95 0:44 / /y rw - tmpfs uid=1000 rw,uid=1000\n"
        "100 95 0:45 / /z rw - cifs //srv/d rw,forceuid,uid=1000";
    const struct {
        const char* types;
        uid_t uid;
        int count;
    } cases[] = {
        {"cifs,smb3", 1000, 3}, {"cifs,smb3,tmpfs", 1000, 4}, {"cifs", 1000, 2},
        {"cifs,smb3", 10000, 1}, {"cifs,smb3", 100, 0}, {"cifs,smb3", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.types) + " " + std::to_string(c.uid));
        EXPECT_EQ(count_user_mounts(mountinfo.data(), mountinfo.size(), c.types, c.uid), c.count);
    }
    // A line cut short, without its " - " separator, counts nothing.
    const std::string cut = "95 22 0:40 / /home/a rw cifs //srv/a rw,uid=1000\n";
    EXPECT_EQ(count_user_mounts(cut.data(), cut.size(), "cifs", 1000), 0);
}

// A run's one view of the table counts as count_user_mounts counts, and
// keeps what the run mounted and unmounted itself instead of reading the
// kernel's table again. IDs far above any the kernel gives, so that none
// is the real "/"'s.
TEST(mount_view, a_runs_own_mounts_and_unmounts_are_kept_without_reading_again)
{
    const std::string table =
        "3000000022 1 0:21 / /proc rw,nosuid - proc proc rw,uid=1000\n"
        "3000000095 22 0:40 / /home/a\\040b rw shared:5 - cifs //srv/a rw,vers=3.1.1,uid=1000,forceuid,gid=100\n"
        "3000000096 95 0:41 / /elsewhere rw - smb3 //srv/b rw,uid=1000\n"
        "3000000097 95 0:42 / /home/uid=1000 rw,uid=1000 - cifs //srv/uid=1000 rw,uid=10000,cruid=1000\n"
        "3000000098 95 0:43 / /y rw - tmpfs uid=1000 rw,uid=1000\n";
    mount_view view;
    set_mount_table(view, table);
    for (const char* types : {"cifs,smb3", "cifs,smb3,tmpfs", "cifs"}) {
        SCOPED_TRACE(types);
        EXPECT_EQ(user_mounts_held(view, types, 1000), count_user_mounts(table.data(), table.size(), types, 1000));
    }
    EXPECT_EQ(user_mounts_held(view, "cifs,smb3", 1000), 2);

    // Detached by the run: counted no more; someone else's mount unmounted
    // changes nothing.
    note_unmounted(view, mount_facts{mount_judgement::ok, 3000000095, 3000000095, true, true, "cifs", false});
    EXPECT_EQ(user_mounts_held(view, "cifs,smb3", 1000), 1);
    note_unmounted(view, mount_facts{mount_judgement::ok, 3000000097, 3000000097, true, true, "cifs", false});
    EXPECT_EQ(user_mounts_held(view, "cifs,smb3", 1000), 1);

    // The helper's mount: "/" is a mount's root that the text does not
    // list. Counted once, and found again as the run's own, of the type the
    // helper mounts; but not after a helper that failed, when what stands
    // there may be the user's.
    const unique_fd root(open("/", O_PATH | O_CLOEXEC));
    ASSERT_GE(root.get(), 0);
    note_mounted(view, root.get(), "cifs,smb3", 1000, false);
    EXPECT_EQ(user_mounts_held(view, "cifs,smb3", 1000), 1);
    EXPECT_EQ(view.own.size(), 2u) << "a failed helper's mount point was kept as the run's own";
    note_mounted(view, root.get(), "cifs,smb3", 1000, true);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(user_mounts_held(view, "cifs,smb3", 1000), 2);
    const mount_facts own = mount_facts_of(view, root.get());
    EXPECT_TRUE(own.own);
    EXPECT_TRUE(own.mount_root);
    EXPECT_EQ(own.judgement, mount_judgement::ok);
    EXPECT_EQ(view.table_reads, 0) << "the table was read again";
    // A second helper that said it mounted, where the point shows the run's
    // own mount already: its share stands elsewhere (the user renamed the
    // points about), and the next count reads the table to find it.
    note_mounted(view, root.get(), "cifs,smb3", 1000, true);
    EXPECT_GE(user_mounts_held(view, "cifs,smb3", 1000), 0);
    EXPECT_EQ(view.table_reads, 1) << "a helper's mount that the run could not see was not looked for";

    // A mount neither listed nor the run's own is looked up in a fresh
    // reading of the table, once.
    mount_view stale;
    set_mount_table(stale, table);
    const mount_facts fresh = mount_facts_of(stale, root.get());
    EXPECT_EQ(stale.table_reads, 1);
    EXPECT_EQ(fresh.judgement, mount_judgement::ok);
    EXPECT_FALSE(fresh.own);
    EXPECT_NE(fresh.type, "");
}

// Where the kernel answers for one mount, nothing reads the whole table;
// without statmount, the table is read once for every question of the run.
TEST(mount_view, asks_the_kernel_for_one_mount_or_reads_the_table_once)
{
    const unique_fd root(open("/", O_PATH | O_CLOEXEC));
    const unique_fd proc(open("/proc", O_PATH | O_CLOEXEC));
    ASSERT_GE(root.get(), 0);
    ASSERT_GE(proc.get(), 0);
    for (bool table_only : {false, true}) {
        SCOPED_TRACE(table_only ? "table only" : "as the kernel has it");
        mount_view view;
        if (table_only)
            use_table_only(view);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(judge_mount_of(view, root.get()), mount_judgement::ok);
            EXPECT_EQ(mount_facts_of(view, proc.get()).type, "proc");
        }
        if (view.source == mount_source::kernel) {
            EXPECT_EQ(view.table_reads, 0);
            EXPECT_EQ(view.kernel_asked, 6);
        } else {
            EXPECT_EQ(view.source, mount_source::table);
            EXPECT_EQ(view.table_reads, 1);
        }
    }
}

TEST(is_accepted_type, whole_names_of_the_list_only)
{
    EXPECT_TRUE(is_accepted_type("cifs,smb3", "cifs"));
    EXPECT_TRUE(is_accepted_type("cifs,smb3", "smb3"));
    EXPECT_FALSE(is_accepted_type("cifs,smb3", "smb"));
    EXPECT_FALSE(is_accepted_type("cifs,smb3", "cifs,smb3"));
    EXPECT_FALSE(is_accepted_type("cifs,smb3", "tmpfs"));
    EXPECT_FALSE(is_accepted_type("cifs,smb3", ""));
    EXPECT_FALSE(is_accepted_type("", "cifs"));
}

} // namespace

namespace {

// Every status of the rule in one table: a directory of the user's that is
// no mount's root may be mounted on; only an accepted mount of the user's
// may be unmounted.
TEST(judge_mount_point, decides_from_the_facts_alone)
{
    constexpr uid_t user = 1000;
    const mount_point_facts plain{false, true, user, true, false, false, false, false};
    auto with = [&](auto change) {
        mount_point_facts f = plain;
        change(f);
        return f;
    };
    const mount_point_facts link = with([](auto& f) { f.symbolic_link = true, f.directory = false; });
    const mount_point_facts file = with([](auto& f) { f.directory = false; });
    const mount_point_facts fuse = with([](auto& f) { f.users_file_system = true; });
    const mount_point_facts others = with([](auto& f) { f.owner = 0; });
    const mount_point_facts share =
        with([](auto& f) { f.mount_root = true, f.type_known = true, f.type_accepted = true; });
    const mount_point_facts others_share = with([](auto& f) {
        f.mount_root = true, f.type_known = true, f.type_accepted = true, f.owner = 2000;
    });
    const mount_point_facts ext4 = with([](auto& f) { f.mount_root = true, f.type_known = true; });
    const mount_point_facts unknown_type = with([](auto& f) { f.mount_root = true; });
    const mount_point_facts unknown_root = with([](auto& f) { f.mount_root_known = false; });
    const struct {
        const char* what;
        mount_point_facts facts;
        uid_t owner;
        mount_point_status mount, umount;
    } cases[] = {
        {"a plain directory", plain, user, mount_point_status::ok, mount_point_status::not_mount_point},
        {"a link", link, user, mount_point_status::symbolic_link, mount_point_status::symbolic_link},
        {"a file", file, user, mount_point_status::not_directory, mount_point_status::not_directory},
        {"on the user's FUSE", fuse, user, mount_point_status::users_file_system,
         mount_point_status::users_file_system},
        {"someone else's directory", others, user, mount_point_status::not_owned, mount_point_status::not_mount_point},
        {"someone else's, no owner checked", others, 0, mount_point_status::ok, mount_point_status::not_mount_point},
        {"the user's share", share, user, mount_point_status::already_mounted, mount_point_status::ok},
        {"another user's share", others_share, user, mount_point_status::already_mounted,
         mount_point_status::not_owned},
        {"a mount of another type", ext4, user, mount_point_status::ok, mount_point_status::not_accepted_type},
        {"a mount of unknown type", unknown_type, user, mount_point_status::ok,
         mount_point_status::mount_root_unknown},
        {"no word on mount roots", unknown_root, user, mount_point_status::ok,
         mount_point_status::mount_root_unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge_mount_point(c.facts, run_mode::mount, c.owner), c.mount);
        EXPECT_EQ(judge_mount_point(c.facts, run_mode::umount, c.owner), c.umount);
    }
}

} // namespace
