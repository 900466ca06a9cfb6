// SPDX-License-Identifier: MIT
// The finding of set-user-ID copies of tarvik of other builds: files of the
// test's own user stand for root's, so that it runs without root too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "run/tarvik_copies.hpp"

namespace {

class tarvik_copies : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tarvik-copies-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        top = name;
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir("/"), 0);
        ASSERT_EQ(std::system(("rm -rf '" + top + "'").c_str()), 0);
    }
    // DIR below the test's directory, made as needed, with a file tarvik of
    // those bytes and that mode; its path.
    std::string program(const std::string& dir, const std::string& bytes, mode_t mode = 04755)
    {
        const std::string path = top + "/" + dir;
        mkdir(path.c_str(), 0755);
        const std::string file = path + "/tarvik";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << file;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        // After the write, which clears the set-user-ID bit.
        EXPECT_EQ(chmod(file.c_str(), mode), 0);
        return path;
    }
    std::vector<program_copy> found(const std::string& path_variable, const std::vector<std::string>& dirs = {})
    {
        return find_setuid_copies("tarvik", path_variable.c_str(), dirs, geteuid());
    }

    std::string top;
};

std::string paths_of(const std::vector<program_copy>& copies)
{
    std::string text;
    for (const program_copy& c : copies)
        text += c.path + "=" + std::to_string(c.build) + (c.on_path ? "p " : " ");
    return text;
}

TEST_F(tarvik_copies, two_builds_on_path_are_named_both_with_the_one_path_runs)
{
    const std::string local = program("local", "build one"), usr = program("usr", "build two");
    const std::vector<program_copy> copies = found(local + ":" + usr);
    EXPECT_EQ(paths_of(copies), local + "/tarvik=0p " + usr + "/tarvik=1p ");
    const std::vector<std::string> warnings = other_build_warnings(copies);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find(usr + "/tarvik is a set-user-ID copy of another build than " + local +
                               "/tarvik, which PATH runs first"),
              0u)
        << warnings[0];
}

TEST_F(tarvik_copies, the_usual_directories_count_after_path)
{
    const std::string local = program("local", "build one"), usr = program("usr", "build two");
    const std::vector<program_copy> copies = found("", {local, usr});
    EXPECT_EQ(paths_of(copies), local + "/tarvik=0 " + usr + "/tarvik=1 ");
    ASSERT_EQ(other_build_warnings(copies).size(), 1u);
    EXPECT_NE(other_build_warnings(copies)[0].find(local + "/tarvik, found first"), std::string::npos);
    // On PATH too: found there, once.
    EXPECT_EQ(paths_of(found(usr, {local, usr})), usr + "/tarvik=0p " + local + "/tarvik=1 ");
}

// One build installed twice, or reached by two names, is no second build.
TEST_F(tarvik_copies, the_same_build_twice_or_one_file_by_two_names_is_silent)
{
    const std::string a = program("a", "the same build"), b = program("b", "the same build");
    ASSERT_EQ(symlink(a.c_str(), (top + "/bin").c_str()), 0);
    const std::vector<program_copy> copies = found(a + ":" + top + "/bin:" + b, {top + "/bin", a});
    EXPECT_EQ(paths_of(copies), a + "/tarvik=0p " + b + "/tarvik=0p ");
    EXPECT_TRUE(other_build_warnings(copies).empty());
    // Same size, different bytes.
    const std::string c = program("c", "the samE build");
    EXPECT_EQ(other_build_warnings(found(a + ":" + c)).size(), 1u);
}

// Only a set-user-ID regular file of the owner counts; a FIFO never holds
// the search, and a relative PATH entry names nothing.
TEST_F(tarvik_copies, only_set_user_id_files_of_the_owner_count)
{
    const std::string first = program("first", "build one");
    const std::string plain = program("plain", "build two", 0755);
    const std::string setgid = program("setgid", "build three", 02755);
    const std::string fifo = top + "/fifo";
    ASSERT_EQ(mkdir(fifo.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((fifo + "/tarvik").c_str(), 0644), 0);
    chmod((fifo + "/tarvik").c_str(), 04755);
    const std::string directory = top + "/directory";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((directory + "/tarvik").c_str(), 04755), 0);
    ASSERT_EQ(chdir(top.c_str()), 0);
    program("relative", "build four");
    const std::string path_variable = first + ":" + plain + ":" + setgid + ":" + fifo + ":" + directory +
                                      ":relative::" + top + "/missing";
    EXPECT_EQ(paths_of(found(path_variable)), first + "/tarvik=0p ");
    EXPECT_TRUE(find_setuid_copies("tarvik", (first + ":" + program("other", "build five")).c_str(), {},
                                   geteuid() + 1)
                    .empty());
    EXPECT_TRUE(find_setuid_copies("tarvik", nullptr, {}, geteuid()).empty());
}

TEST_F(tarvik_copies, a_path_is_shown_escaped)
{
    const std::string first = program("first", "build one"), odd = program("odd\x1b]0;x\a", "build two");
    const std::vector<std::string> warnings = other_build_warnings(found(first + ":" + odd));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find('\x1b'), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("odd\\x1b]0;x\\x07/tarvik"), std::string::npos) << warnings[0];
}

} // namespace
