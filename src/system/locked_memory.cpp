// SPDX-License-Identifier: MIT
#include "system/locked_memory.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

bool take_locked_memory(std::size_t size, locked_memory* out)
{
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    const std::size_t mapped = (size + page - 1) / page * page;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    // Locked before a byte is written, so that none reaches swap; out of
    // core dumps, so that a crash leaves none in a file. A child forked
    // since (a host's worker, the user's shell before its exec) finds
    // zeroes there where the kernel wipes the mapping on fork.
    if (mlock(memory, mapped) != 0 || madvise(memory, mapped, MADV_DONTDUMP) != 0) {
        const int error = errno;
        munmap(memory, mapped);
        errno = error;
        return false;
    }
    madvise(memory, mapped, MADV_WIPEONFORK);
    out->memory = memory;
    out->size = mapped;
    return true;
}

void give_back_locked_memory(locked_memory* memory)
{
    if (memory->memory != nullptr) {
        explicit_bzero(memory->memory, memory->size);
        // munmap takes the lock with the mapping: no munlock, which in a
        // forked child (where the lock was never inherited) means nothing.
        munmap(memory->memory, memory->size);
    }
    memory->memory = nullptr;
    memory->size = 0;
}
