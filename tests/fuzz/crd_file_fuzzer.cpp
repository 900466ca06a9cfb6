// Feeds arbitrary bytes to the reader as a crd-file and checks what must hold
// for every file. The input's first line is the user name, the rest the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "caller.hpp"
#include "crd_file.hpp"

namespace {

struct memory_source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
    std::size_t chunk;
};

long read_memory(void* context, char* buffer, std::size_t size)
{
    auto* m = static_cast<memory_source*>(context);
    std::size_t n = size < m->chunk ? size : m->chunk;
    if (n > m->size - m->offset)
        n = m->size - m->offset;
    std::memcpy(buffer, m->data + m->offset, n);
    m->offset += n;
    return static_cast<long>(n);
}

struct outcome {
    found_flags flags;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string user, password;
    std::vector<std::pair<long, int>> left_out;
    bool operator==(const outcome&) const = default;
};

void note_left_out(void* context, long line, left_out_reason reason)
{
    static_cast<outcome*>(context)->left_out.emplace_back(line, static_cast<int>(reason));
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

bool field_ends(const char* field, std::size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

outcome parse(const std::uint8_t* data, std::size_t size, const char* user, std::size_t chunk)
{
    memory_source m{data, size, 0, chunk};
    crd_source source{read_memory, &m};
    outcome o{};
    crd_observer observer{note_left_out, &o};
    mount_table table;
    user_credentials credentials;
    o.flags = read_crd_file(source, user, table, credentials, &observer);

    check(table.count >= 0 && table.count <= MAX_MOUNTS, "entry count within the table");
    check(field_ends(credentials.user, sizeof credentials.user) &&
              field_ends(credentials.password, sizeof credentials.password),
          "credentials fit their fields");
    for (int i = 0; i < table.count; ++i) {
        const mount_entry& e = table.entries[i];
        check(field_ends(e.share, sizeof e.share) && field_ends(e.mount_point, sizeof e.mount_point),
              "entry fits its fields");
        o.entries.emplace_back(e.share, e.mount_point);
    }
    o.user = credentials.user;
    o.password = credentials.password;
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const void* nl = std::memchr(data, '\n', size < 64 ? size : 64);
    std::size_t name_size = nl ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - data) : 0;
    std::string user(reinterpret_cast<const char*>(data), name_size);
    // The reader is only ever given a name the caller check let through.
    if (user.find('\0') != std::string::npos || check_caller("crd", user.c_str(), 0) != caller_status::ok)
        user = "alice";
    const std::uint8_t* file = data + (nl ? name_size + 1 : 0);
    std::size_t file_size = size - (nl ? name_size + 1 : 0);

    outcome o = parse(file, file_size, user.c_str(), 65536);

    check((o.flags & ~found_complete) == 0, "only the flags 1, 2 and 8");
    check(((o.flags & have_mount) != 0) == !o.entries.empty(), "have_mount exactly when an entry was added");
    const std::string prefix = "/home/" + user + "/";
    for (const auto& [share, mount_point] : o.entries) {
        check(!share.empty() && share.size() <= 1023, "share length");
        // A token, with the user name (which may hold blanks) appended in
        // [MOUNTS-USER].
        std::string token = share;
        if (token.find_first_of(" \t\n") != std::string::npos && token.ends_with(user))
            token.resize(token.size() - user.size());
        check(!token.empty() && token.find_first_of(" \t\n") == std::string::npos, "share is a token");
        check(mount_point.size() <= 1023 && mount_point.compare(0, prefix.size(), prefix) == 0,
              "mount point below /home/<user>/");
        std::string name = mount_point.substr(prefix.size());
        check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos,
              "mount name is a single path component");
        check(name.find_first_of(" \t\n") == std::string::npos, "mount name is one token");
    }
    if (o.flags & have_user) {
        check(o.user == user, "user equals the user name");
        check(!o.password.empty() && o.password.size() <= 63, "password length");
        check(o.password.find_first_of(", \t\n") == std::string::npos, "password is one token without a comma");
    }
    long last_line = 0;
    for (const auto& [line, reason] : o.left_out) {
        check(line >= 1 && line >= last_line, "left-out lines in file order");
        last_line = line;
    }

    // The pieces, and so the result, must not depend on how the bytes
    // arrive: this catches faults at the block boundaries.
    std::size_t odd_chunk = 1 + (size * 131u) % 1500u;
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1023}, std::size_t{1024}, odd_chunk})
        check(parse(file, file_size, user.c_str(), chunk) == o, "result independent of read sizes");
    return 0;
}
