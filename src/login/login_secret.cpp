// SPDX-License-Identifier: MIT
#include "login/login_secret.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t header = sizeof(std::size_t);

} // namespace

bool keep_login_secret(login_secret& secret, const std::string& user, const char* text, std::size_t length)
{
    forget_login_secret(secret);
    if (length > login_secret_max)
        length = login_secret_max;
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    const std::size_t size = (header + length + page - 1) / page * page;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    // Locked before a byte is written, so that none reaches swap; out of
    // core dumps, so that a crash of the login's process leaves none in a
    // file. A child the host forks (a worker, the user's shell before its
    // exec) finds zeroes there, length included: the kernel wipes the
    // mapping on fork where it can.
    if (mlock(memory, size) != 0 || madvise(memory, size, MADV_DONTDUMP) != 0) {
        int error = errno;
        munmap(memory, size);
        errno = error;
        return false;
    }
    madvise(memory, size, MADV_WIPEONFORK);
    try {
        secret.user = user;
    } catch (...) {
        munmap(memory, size);
        throw;
    }
    secret.memory = memory;
    secret.mapped = size;
    std::memcpy(memory, &length, header);
    std::memcpy(static_cast<char*>(memory) + header, text, length);
    return true;
}

std::size_t login_secret_length(const login_secret& secret)
{
    std::size_t length = 0;
    if (secret.memory != nullptr)
        std::memcpy(&length, secret.memory, header);
    return length;
}

const char* login_secret_bytes(const login_secret& secret)
{
    return secret.memory != nullptr ? static_cast<const char*>(secret.memory) + header : "";
}

void forget_login_secret(login_secret& secret)
{
    if (secret.memory != nullptr) {
        explicit_bzero(secret.memory, secret.mapped);
        // munmap takes the lock with the mapping: no munlock, which in a
        // forked child (where the lock was never inherited) means nothing.
        munmap(secret.memory, secret.mapped);
    }
    secret.memory = nullptr;
    secret.mapped = 0;
    secret.user.clear();
}
