/*
 * Checks which directories may be mounted on or unmounted, against a real temporary home holding a
 * directory, two symbolic links and a plain file. The fixture opens the home once, and
 * check_mount_point looks names up relative to that descriptor, while open_mount_point starts from
 * a full path. A successful check hands back an open descriptor that the caller must close; the
 * status helper does so and ties a valid descriptor to an ok status.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "mount_point.hpp"

namespace {

// A home directory with one thing of each kind in it.
class mount_point_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/tarvik-mp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        ASSERT_EQ(mkdir((home + "/dir").c_str(), 0755), 0);
        // Its target is a directory the owner may use, so only a check that does not follow links
        // refuses it.
        ASSERT_EQ(symlink("dir", (home + "/link").c_str()), 0);
        // If this link were followed, /proc would pass as a mount point when unmounting.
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
        mount_point_check c = check_mount_point(home_fd, name, mode, caller);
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
    // Root may use a directory it does not own, but gets no further than the owner with links.
    // Names must be one plain component: "..", ".", an empty name and a trailing slash are bad
    // paths.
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

    int root = open("/", O_PATH | O_DIRECTORY);
    ASSERT_GE(root, 0);
    // /proc belongs to root and the caller is neither root nor the owner, so unmounting does not
    // ask for ownership.
    mount_point_check c = check_mount_point(root, "proc", run_mode::umount, owner + 1000);
    EXPECT_EQ(c.status, s::ok);
    EXPECT_GE(c.fd, 0);
    close(c.fd);
    close(root);
}

TEST_F(mount_point_fixture, descriptor_is_the_checked_directory)
{
    mount_point_check c = check_mount_point(home_fd, "dir", run_mode::mount, owner);
    ASSERT_EQ(c.status, mount_point_status::ok);
    struct stat by_fd, by_path;
    ASSERT_EQ(fstat(c.fd, &by_fd), 0);
    ASSERT_EQ(stat((home + "/dir").c_str(), &by_path), 0);
    // Inode numbers are unique only within one device, so both fields are needed to prove it is
    // the same directory.
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
    EXPECT_EQ(by_fd.st_dev, by_path.st_dev);
    // Without close-on-exec the descriptor would leak into programs the process starts.
    EXPECT_TRUE(fcntl(c.fd, F_GETFD) & FD_CLOEXEC);
    close(c.fd);
}

TEST_F(mount_point_fixture, full_path_follows_links_only_above_the_last_component)
{
    std::string alias = home + "-alias";
    ASSERT_EQ(symlink(home.c_str(), alias.c_str()), 0);
    // The link is in the middle of the path here and is followed; in the next call "link" is the
    // last component and is refused.
    mount_point_check c = open_mount_point((alias + "/dir").c_str(), run_mode::mount, owner);
    EXPECT_EQ(c.status, mount_point_status::ok);
    close(c.fd);
    EXPECT_EQ(open_mount_point((alias + "/link").c_str(), run_mode::mount, owner).status,
              mount_point_status::symbolic_link);
    // The alias lies beside the home, not in it, so TearDown would leave it behind.
    unlink(alias.c_str());

    // The parent directory is what fails to open, so the status speaks of the home and error keeps
    // the errno.
    mount_point_check gone = open_mount_point((home + "/missing/dir").c_str(), run_mode::mount, 0);
    EXPECT_EQ(gone.status, mount_point_status::home_unusable);
    EXPECT_EQ(gone.error, ENOENT);
    EXPECT_EQ(open_mount_point("nohome", run_mode::mount, 0).status, mount_point_status::bad_path);
}

} // namespace
