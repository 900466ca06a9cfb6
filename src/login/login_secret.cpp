// SPDX-License-Identifier: MIT
#include "login/login_secret.hpp"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t header = sizeof(std::size_t);

} // namespace

bool keep_login_secret(login_secret& secret, const std::string& user, const char* text, std::size_t length)
{
    forget_login_secret(secret);
    if (length > login_secret_max)
        length = login_secret_max;
    locked_memory memory;
    if (!take_locked_memory(header + length, &memory))
        return false;
    try {
        secret.user = user;
    } catch (...) {
        give_back_locked_memory(&memory);
        throw;
    }
    secret.memory = memory;
    std::memcpy(memory.memory, &length, header);
    std::memcpy(static_cast<char*>(memory.memory) + header, text, length);
    return true;
}

std::size_t login_secret_length(const login_secret& secret)
{
    std::size_t length = 0;
    if (secret.memory.memory != nullptr)
        std::memcpy(&length, secret.memory.memory, header);
    return length;
}

const char* login_secret_bytes(const login_secret& secret)
{
    return secret.memory.memory != nullptr ? static_cast<const char*>(secret.memory.memory) + header : "";
}

void forget_login_secret(login_secret& secret)
{
    give_back_locked_memory(&secret.memory);
    secret.user.clear();
}
