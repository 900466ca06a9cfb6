// SPDX-License-Identifier: MIT
// The system layer's small tools: a descriptor that closes itself, the one
// retry of a call that a signal interrupted, reading a file whole, and the
// numbers of the kernel's /proc texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

#include "system/io.hpp"
#include "system/proc_text.hpp"
#include "system/unique_fd.hpp"

namespace {

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int open_null()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(unique_fd, closes_what_it_holds_when_it_goes_and_when_reset)
{
    int number = -1;
    {
        const unique_fd fd(open_null());
        number = fd.get();
        ASSERT_GE(number, 0);
        EXPECT_TRUE(is_open(number));
    }
    EXPECT_FALSE(is_open(number));

    unique_fd fd(open_null());
    const int first = fd.get();
    const int second = open_null();
    ASSERT_GE(second, 0);
    fd.reset(second);
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(fd.get(), second);
    fd.reset();
    EXPECT_EQ(fd.get(), -1);
    EXPECT_FALSE(is_open(second));
}

TEST(unique_fd, leaves_errno_to_the_call_that_failed)
{
    // A close that fails (here EBADF: closed behind its back) must not
    // put its errno in place of the one a caller is about to report.
    unique_fd fd(open_null());
    ASSERT_GE(fd.get(), 0);
    close(fd.get());
    errno = ENOENT;
    fd.reset();
    EXPECT_EQ(errno, ENOENT);
}

TEST(unique_fd, hands_on_what_it_holds_without_closing_it)
{
    unique_fd fd(open_null());
    const int number = fd.get();
    ASSERT_GE(number, 0);
    unique_fd moved(std::move(fd));
    EXPECT_EQ(fd.get(), -1);
    EXPECT_EQ(moved.get(), number);
    unique_fd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.get(), -1);
    EXPECT_TRUE(is_open(number));
    EXPECT_EQ(assigned.release(), number);
    EXPECT_EQ(assigned.get(), -1);
    EXPECT_TRUE(is_open(number));
    close(number);
}

TEST(retry_on_eintr, calls_again_only_while_interrupted)
{
    const struct {
        const char* name;
        int interruptions;
        int last_result;
        int last_errno;
        int calls;
    } cases[] = {
        {"not interrupted", 0, 7, 0, 1},
        {"interrupted twice", 2, 7, 0, 3},
        {"another error", 0, -1, EBADF, 1},
        {"interrupted, then another error", 1, -1, EAGAIN, 2},
    };
    for (const auto& c : cases) {
        int calls = 0;
        const int result = retry_on_eintr([&] {
            ++calls;
            errno = calls <= c.interruptions ? EINTR : c.last_errno;
            return calls <= c.interruptions ? -1 : c.last_result;
        });
        const int error = errno;
        EXPECT_EQ(result, c.last_result) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        if (c.last_result == -1) {
            EXPECT_EQ(error, c.last_errno) << c.name;
        }
    }
}

int alarm_pipe_write = -1;

void on_alarm(int)
{
    if (write(alarm_pipe_write, "x", 1) != 1) {
        // The read then waits on: the test fails by its time limit.
    }
}

// A real signal, without SA_RESTART, into a read that waits on an empty
// pipe: the handler fills the pipe, so only a read called again gets it.
TEST(retry_on_eintr, reads_past_a_real_signal)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const unique_fd read_end(fds[0]);
    const unique_fd write_end(fds[1]);
    alarm_pipe_write = write_end.get();
    struct sigaction action{};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    struct sigaction before{};
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);
    const itimerval once{{0, 0}, {0, 100 * 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
    char byte = 0;
    const ssize_t n = retry_on_eintr([&] { return read(read_end.get(), &byte, 1); });
    const int error = errno;
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_EQ(n, 1) << std::strerror(error);
    EXPECT_EQ(byte, 'x');
}

// More than one read's worth, from a file that ends, and up to a limit
// that falls inside a read.
TEST(read_all, reads_to_the_end_or_the_limit_across_reads)
{
    char path[] = "/tmp/read-all-XXXXXX";
    const unique_fd fd(mkstemp(path));
    ASSERT_GE(fd.get(), 0);
    unlink(path);
    std::string written;
    for (int i = 0; written.size() < 10000; ++i)
        written += std::to_string(i) + '\n';
    ASSERT_EQ(write_all(fd.get(), written), 0);

    std::string whole = "kept:";
    ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    ASSERT_TRUE(read_all(fd.get(), &whole));
    EXPECT_EQ(whole, "kept:" + written);

    std::string cut;
    ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    ASSERT_TRUE(read_all(fd.get(), &cut, 5000));
    EXPECT_EQ(cut, written.substr(0, 5000));
}

TEST(take_number, takes_a_decimal_after_blanks_and_leaves_the_rest)
{
    const struct {
        const char* text;
        bool taken;
        long long value;
        const char* rest;
    } cases[] = {
        {"         0          0 4294967295\n", true, 0, "          0 4294967295\n"},
        {"\t42 S", true, 42, " S"},
        {"-1 2", true, -1, " 2"},
        {"7", true, 7, ""},
        {"", false, 0, ""},
        {"   ", false, 0, "   "},
        {"x1", false, 0, "x1"},
        {"+1", false, 0, "+1"},
        {"99999999999999999999", false, 0, "99999999999999999999"},
    };
    for (const auto& c : cases) {
        std::string_view text(c.text);
        long long value = 0;
        EXPECT_EQ(take_number(text, &value), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(text, c.rest) << c.text;
    }
    EXPECT_TRUE(only_blanks(" \t\n"));
    EXPECT_FALSE(only_blanks(" 1"));
    EXPECT_EQ(descriptor_path(17), "/proc/self/fd/17");
}

} // namespace
