#include "crd_file.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A line is read in pieces of at most this many characters; the rest of a
// longer line is read as further lines.
constexpr std::size_t piece_max = path_field_size - 1;

enum section_state : unsigned char {
    section_none = 0,
    section_mount_cmd = 1,
    section_mounts = 2,
    section_mounts_user = 4,
    section_users = 8,
};

struct text {
    const char* data;
    std::size_t size;
};

bool equals(text t, const char* literal)
{
    std::size_t n = std::strlen(literal);
    return t.size == n && std::memcmp(t.data, literal, n) == 0;
}

bool contains(text t, char c)
{
    return t.size > 0 && std::memchr(t.data, c, t.size) != nullptr;
}

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Finds the next token at or after *pos; an empty text when there is none.
text next_token(text line, std::size_t* pos)
{
    std::size_t i = *pos;
    while (i < line.size && is_separator(line.data[i]))
        ++i;
    std::size_t start = i;
    while (i < line.size && !is_separator(line.data[i]))
        ++i;
    *pos = i;
    return text{line.data + start, i - start};
}

// Later headers in this order win when one tested text holds several.
section_state header_in(text tested, section_state state)
{
    if (!contains(tested, '['))
        return state;
    static constexpr struct {
        const char* header;
        section_state state;
    } headers[] = {
        {"[MOUNT-CMD]", section_mount_cmd},
        {"[MOUNTS]", section_mounts},
        {"[MOUNTS-USER]", section_mounts_user},
        {"[USERS]", section_users},
    };
    for (const auto& h : headers) {
        if (memmem(tested.data, tested.size, h.header, std::strlen(h.header)) != nullptr)
            state = h.state;
    }
    return state;
}

bool is_single_component(text name)
{
    return !equals(name, ".") && !equals(name, "..") && !contains(name, '/');
}

void copy_field(char* field, text a, text b = text{nullptr, 0})
{
    std::memcpy(field, a.data, a.size);
    if (b.size > 0)
        std::memcpy(field + a.size, b.data, b.size);
    field[a.size + b.size] = '\0';
}

struct reader {
    text user;
    mount_table& table;
    user_credentials& credentials;
    const crd_observer* observer;
    found_flags found = 0;
    section_state state = section_none;

    void left_out(long line_number, left_out_reason reason)
    {
        if (observer != nullptr && observer->left_out != nullptr)
            observer->left_out(observer->context, line_number, reason);
    }

    void add_entry(long line_number, text share, text name)
    {
        static constexpr char home[] = "/home/";
        bool append_user = state == section_mounts_user;
        std::size_t share_size = share.size + (append_user ? user.size : 0);
        std::size_t point_size = (sizeof home - 1) + user.size + 1 + name.size;
        if (table.count >= MAX_MOUNTS)
            return left_out(line_number, left_out_reason::table_full);
        if (share_size > piece_max)
            return left_out(line_number, left_out_reason::share_too_long);
        if (point_size > piece_max)
            return left_out(line_number, left_out_reason::mount_point_too_long);

        mount_entry& entry = table.entries[table.count++];
        copy_field(entry.share, share, append_user ? user : text{nullptr, 0});
        char* p = entry.mount_point;
        std::memcpy(p, home, sizeof home - 1);
        p += sizeof home - 1;
        std::memcpy(p, user.data, user.size);
        p += user.size;
        *p++ = '/';
        copy_field(p, name);
        found |= have_mount;
    }

    void take_user_line(text first, text second)
    {
        // The field holds no longer name, so such a user is never found.
        if (user.size >= credential_field_size)
            return;
        if (first.size != user.size || std::memcmp(first.data, user.data, user.size) != 0)
            return;
        copy_field(credentials.user, first);
        // A comma would end the password inside the mount options.
        if (second.size == 0 || second.size >= credential_field_size || contains(second, ','))
            return;
        copy_field(credentials.password, second);
        found |= have_user;
        state = section_none;
    }

    void handle_line(text piece, long line_number)
    {
        // A NUL ends the line's text.
        const void* nul = std::memchr(piece.data, '\0', piece.size);
        text line{piece.data, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - piece.data)
                                  : piece.size};

        if (state == section_none) {
            state = header_in(line, state);
            return;
        }
        std::size_t pos = 0;
        text first = next_token(line, &pos);
        if (first.size == 0)
            return;
        // Only the text up to the end of the first token is searched for a
        // header inside a section.
        text tested{line.data, pos};
        section_state read_in = state;
        text second = next_token(line, &pos);
        switch (read_in) {
        case section_mount_cmd:
            found |= have_mount_cmd;
            state = section_none;
            break;
        case section_mounts:
        case section_mounts_user:
            if (second.size > 0 && is_single_component(second))
                add_entry(line_number, first, second);
            break;
        case section_users:
            take_user_line(first, second);
            break;
        case section_none:
            break;
        }
        state = header_in(tested, state);
    }
};

long read_fd(void* context, char* buffer, std::size_t size)
{
    int fd = *static_cast<int*>(context);
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

crd_source crd_source_from_fd(int* fd)
{
    return crd_source{read_fd, fd};
}

found_flags read_crd_file(const crd_source& source, const char* user_name,
                          mount_table& table, user_credentials& credentials,
                          const crd_observer* observer)
{
    std::memset(&table, 0, sizeof table);
    std::memset(&credentials, 0, sizeof credentials);
    reader r{text{user_name, std::strlen(user_name)}, table, credentials, observer};

    // Block reads scanned for line ends; the pieces are exactly those of a
    // line read into a 1024-byte buffer, wherever the blocks happen to end.
    static constexpr std::size_t block_size = 64 * 1024;
    char buffer[block_size];
    std::size_t start = 0;
    std::size_t end = 0;
    bool at_end = false;
    long line_number = 1;

    for (;;) {
        std::size_t available = end - start;
        std::size_t look = available < piece_max ? available : piece_max;
        const char* newline = static_cast<const char*>(std::memchr(buffer + start, '\n', look));
        std::size_t piece_size = 0;
        if (newline != nullptr)
            piece_size = static_cast<std::size_t>(newline - (buffer + start)) + 1;
        else if (available >= piece_max || (at_end && available > 0))
            piece_size = look;

        if (piece_size > 0) {
            r.handle_line(text{buffer + start, piece_size}, line_number);
            start += piece_size;
            if (buffer[start - 1] == '\n')
                ++line_number;
            continue;
        }
        if (at_end)
            break;

        std::memmove(buffer, buffer + start, available);
        start = 0;
        end = available;
        long n = source.read(source.context, buffer + end, block_size - end);
        // A read error ends the reading like the end of the file; an
        // unfinished piece is dropped.
        if (n < 0)
            break;
        if (n == 0)
            at_end = true;
        else
            end += static_cast<std::size_t>(n);
    }
    return r.found;
}
