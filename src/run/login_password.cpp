// SPDX-License-Identifier: MIT
#include "run/login_password.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "system/io.hpp"
#include "system/system_log.hpp"

// Gives the descriptor number in value only if it is open on a FIFO, else -1; null also gives -1.
int login_password_descriptor(const char* value)
{
    if (value == nullptr)
        return -1;
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(value, &end, 10);
    // An empty string leaves end at value, and "7x" leaves it at the x; both are refused, as are 0
    // to 2, the standard streams. The upper bound keeps the cast to int exact.
    if (errno != 0 || end == value || *end != '\0' || number < 3 || number > 1024 * 1024)
        return -1;
    const int fd = static_cast<int>(number);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return -1;
    return fd;
}

// Closes fd on every path. *out must already be initialised, as what it holds is given back first.
void read_login_password(int fd, login_password* out)
{
    std::size_t got = 0;
    forget_login_password(out);
    if (!take_locked_memory(password_field_size, &out->memory)) {
        log_line(LOG_NOTICE, std::string("cannot keep the login password in locked memory: ") + std::strerror(errno) +
                                 "; it is not used");
        close(fd);
        out->state = login_password_state::none;
        return;
    }
    char* bytes = static_cast<char*>(out->memory.memory);
    // Without blocking, a pipe that is empty but still open for writing fails the read, so the
    // writer must have finished and closed its end; bytes already read then don't count.
    bool failed = fcntl(fd, F_SETFL, O_NONBLOCK) != 0;
    while (!failed) {
        const ssize_t n = retry_on_eintr([&] { return read(fd, bytes + got, password_field_size - got); });
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        // A full buffer counts as too long, so the longest password taken is password_field_size -
        // 1 bytes.
        if (got == password_field_size)
            break;
    }
    // Saved first, since close may change errno.
    const int error = errno;
    close(fd);
    if (failed) {
        log_line(LOG_NOTICE, std::string("cannot read the login password: ") + std::strerror(error));
        out->state = login_password_state::none;
    } else if (got == password_field_size) {
        out->state = login_password_state::too_long;
    } else {
        out->state = got == 0 ? login_password_state::none : login_password_state::given;
    }
    out->size = out->state == login_password_state::given ? got : 0;
    if (out->state != login_password_state::given)
        give_back_locked_memory(&out->memory);
}

std::string_view login_password_text(const login_password& login)
{
    if (login.memory.memory == nullptr)
        return "";
    // The view points into the locked memory and is invalid after forget_login_password.
    return std::string_view(static_cast<const char*>(login.memory.memory), login.size);
}

void forget_login_password(login_password* login)
{
    give_back_locked_memory(&login->memory);
    login->size = 0;
    login->state = login_password_state::absent;
}
