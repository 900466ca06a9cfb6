// SPDX-License-Identifier: MIT
#include "crd/crd_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system/io.hpp"

namespace {

// A line is read in pieces of at most this many characters; the rest of a
// longer line is read as further lines.
constexpr std::size_t piece_max = path_field_size - 1;

using text = crd_text;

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

struct header_entry {
    crd_section section;
    std::string_view text;
};

// Made at compile time: the reader searches every line holding a "[" for
// each of them.
constexpr auto header_table = [] {
    std::array<header_entry, std::size(header_sections)> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = header_entry{header_sections[i], section_name(header_sections[i])};
    return table;
}();

// Later headers in this order win when one tested text holds several.
crd_section header_in(text tested, crd_section state, bool* found)
{
    if (!contains(tested, '['))
        return state;
    for (const auto& [section, header] : header_table) {
        if (memmem(tested.data, tested.size, header.data(), header.size()) != nullptr) {
            state = section;
            *found = true;
        }
    }
    return state;
}

// A NUL ends a line's text. may_hold_nul is false when the piece surely
// holds none.
text text_of(text piece, bool may_hold_nul)
{
    if (may_hold_nul) {
        if (const void* nul = std::memchr(piece.data, '\0', piece.size))
            return text{piece.data, static_cast<std::size_t>(static_cast<const char*>(nul) - piece.data)};
    }
    return piece;
}

// What one line holds, read in the section before it: its tokens, its
// "-o LIST", and the text searched for a header.
struct line_scan {
    text first;
    text second;
    bool option_flag;
    text list;
    option_state options;
    bool tokens_after;
    text tested;
};

// Both the reader's own path and the observed one read a line here; line
// is piece up to a NUL (text_of). Filled in place: returned as a value, it
// made the reader measurably slower.
void scan_line(text piece, text line, crd_section before, line_scan& scan)
{
    scan.option_flag = false;
    scan.list = text{nullptr, 0};
    scan.options = option_state::none;
    scan.tokens_after = false;
    std::size_t pos = 0;
    scan.first = next_token(line, &pos);
    std::size_t first_end = pos;
    scan.second = next_token(line, &pos);
    // "-o LIST": the second and third tokens of the [MOUNT-CMD] line, the
    // third and fourth of a mount line. Only a token that is exactly "-o"
    // counts, so that a note such as "-old" stays a note.
    if (scan.first.size != 0 && (before == crd_section::mount_cmd || before == crd_section::mounts ||
                                 before == crd_section::mounts_user)) {
        text flag = before == crd_section::mount_cmd ? scan.second : next_token(line, &pos);
        if (text_equals(flag, "-o")) {
            scan.option_flag = true;
            scan.list = next_token(line, &pos);
            // A list, or the "-o" before it, that runs to a cut in the
            // line's text may go on in what was cut off; so may the list of
            // a "-o" followed only by blanks before the cut.
            bool cut = line.size < piece.size || (piece.size == piece_max && piece.data[piece_max - 1] != '\n');
            const char* token_end = scan.list.size != 0 ? scan.list.data + scan.list.size : flag.data + flag.size;
            if (cut && (token_end == line.data + line.size || scan.list.size == 0))
                scan.options = option_state::cut;
            else if (scan.list.size != 0)
                scan.options = option_state::given;
        }
        std::size_t after = pos;
        scan.tokens_after = next_token(line, &after).size != 0;
    }
    // Inside a section only the text up to the end of the first token is
    // searched for a header.
    scan.tested = line;
    if (before != crd_section::none)
        scan.tested.size = scan.first.size == 0 ? 0 : first_end;
}

void copy_field(char* field, text a, text b = text{nullptr, 0})
{
    if (a.size > 0)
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
    bool observing;
    found_flags found = 0;
    crd_section state = crd_section::none;

    line_fate left_out(long line_number, left_out_reason reason, left_out_reason* why)
    {
        *why = reason;
        if (observer != nullptr && observer->left_out != nullptr)
            observer->left_out(observer->context, line_number, reason);
        return line_fate::left_out;
    }

    line_fate take_mount_line(long line_number, text share, text name, option_state options, text list,
                              left_out_reason* why)
    {
        if (name.size == 0)
            return line_fate::no_mount_name;
        // A blank or a tab, written as in fstab: "Project\040Files".
        char decoded_name[piece_max];
        if (contains(name, '\\')) {
            name.size = decode_crd_escapes(name.data, name.size, decoded_name);
            name.data = decoded_name;
        }
        if (!is_path_component(std::string_view(name.data, name.size)))
            return line_fate::bad_mount_name;
        static constexpr char home[] = "/home/";
        bool append_user = state == crd_section::mounts_user;
        std::size_t share_decoded = decode_crd_escapes(share.data, share.size, nullptr);
        std::size_t share_size = share_decoded + (append_user ? user.size : 0);
        std::size_t point_size = (sizeof home - 1) + user.size + 1 + name.size;
        if (table.count >= MAX_MOUNTS)
            return left_out(line_number, left_out_reason::table_full, why);
        if (share_size > piece_max)
            return left_out(line_number, left_out_reason::share_too_long, why);
        if (point_size > piece_max)
            return left_out(line_number, left_out_reason::mount_point_too_long, why);

        mount_entry& entry = table.entries[table.count++];
        decode_crd_escapes(share.data, share.size, entry.share);
        copy_field(entry.share + share_decoded, append_user ? user : text{nullptr, 0});
        char* p = entry.mount_point;
        std::memcpy(p, home, sizeof home - 1);
        p += sizeof home - 1;
        std::memcpy(p, user.data, user.size);
        p += user.size;
        *p++ = '/';
        copy_field(p, name);
        entry.options_state = options;
        copy_field(entry.options, options == option_state::given ? list : text{nullptr, 0});
        entry.line_number = line_number;
        found |= have_mount;
        return line_fate::added_entry;
    }

    // Whether the line's first token may be the user name; false also for
    // a line without a token.
    bool starts_with_user(text line) const
    {
        std::size_t i = 0;
        while (i < line.size && (line.data[i] == ' ' || line.data[i] == '\t'))
            ++i;
        if (line.size - i < user.size || (i < line.size && is_separator(line.data[i])))
            return false;
        if (std::memcmp(line.data + i, user.data, user.size) != 0)
            return false;
        return i + user.size == line.size || is_separator(line.data[i + user.size]);
    }

    line_fate take_user_line(text first, text second)
    {
        // The field holds no longer name, so such a user is never found.
        if (user.size >= credential_field_size || first.size != user.size ||
            std::memcmp(first.data, user.data, user.size) != 0)
            return line_fate::other_user;
        copy_field(credentials.user, first);
        if (second.size == 0)
            return line_fate::user_without_password;
        // A comma would end the password inside the mount options.
        if (second.size >= password_field_size || contains(second, ','))
            return line_fate::password_not_accepted;
        copy_field(credentials.password, second);
        found |= have_user;
        state = crd_section::none;
        return line_fate::found_user;
    }

    // may_hold_nul and may_hold_bracket are false when the piece surely
    // holds no NUL and no "[": most lines then need no scan of their own.
    void handle_line(text piece, long line_number, bool continued, bool may_hold_nul,
                     bool may_hold_bracket)
    {
        text line = text_of(piece, may_hold_nul);
        bool header = false;
        if (!observing) {
            if (state == crd_section::none) {
                if (may_hold_bracket)
                    state = header_in(line, state, &header);
                return;
            }
            // The bulk of a large file: another user's [USERS] line, which
            // changes nothing. Its first token alone decides that.
            if (state == crd_section::users && !may_hold_bracket && !starts_with_user(line))
                return;
        }

        const crd_section before = state;
        line_scan scan;
        scan_line(piece, line, before, scan);
        line_fate fate = before != crd_section::none && scan.first.size == 0 ? line_fate::blank : line_fate::outside;
        left_out_reason why = left_out_reason::table_full;
        if (scan.first.size != 0) {
            switch (before) {
            case crd_section::mount_cmd:
                found |= have_mount_cmd;
                state = crd_section::none;
                // The last [MOUNT-CMD] line that gives options decides them.
                if (scan.options != option_state::none) {
                    table.file_options_state = scan.options;
                    copy_field(table.file_options, scan.options == option_state::given ? scan.list : text{nullptr, 0});
                }
                fate = line_fate::took_mount_cmd;
                break;
            case crd_section::mounts:
            case crd_section::mounts_user:
                fate = take_mount_line(line_number, scan.first, scan.second, scan.options, scan.list, &why);
                break;
            case crd_section::users:
                fate = take_user_line(scan.first, scan.second);
                break;
            case crd_section::none:
                break;
            }
        }
        if (may_hold_bracket)
            state = header_in(scan.tested, state, &header);
        if (observing) {
            crd_line report{line_number, continued,        piece,     line,         scan.first,
                            scan.second, scan.option_flag, scan.list, scan.options, scan.tokens_after,
                            scan.tested.size, header, before, state, fate, why};
            observer->line(observer->context, report);
        }
    }
};

// The bulk of a large file: [USERS] lines of other users. Such a line
// changes nothing when its first character can begin neither the user name
// nor the blanks before it, and it holds no "[" (limit stands before the
// next one). Skips such lines from p on and returns where the first other
// line starts. A line longer than a piece is left to the reader: one of its
// later pieces might begin with the user name.
const char* skip_other_users(const char* p, const char* limit, char first, long* line_number)
{
    auto may_matter = [first](char c) { return c == first || c == ' ' || c == '\t'; };
    if (p == limit || may_matter(*p))
        return p;
#if defined(__SSE2__)
    // Sixteen bytes at a time: every newline found starts a line to check.
    const __m128i newlines = _mm_set1_epi8('\n');
    const char* line = p;
    for (const char* q = p; limit - q >= 16; q += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newlines)));
        for (; mask != 0; mask &= mask - 1) {
            const char* newline = q + __builtin_ctz(mask);
            if (static_cast<std::size_t>(newline - line) >= piece_max)
                return line;
            ++*line_number;
            line = newline + 1;
            if (line == limit || may_matter(*line))
                return line;
        }
        if (static_cast<std::size_t>(q + 16 - line) >= piece_max)
            return line;
    }
    p = line;
#endif
    while (p < limit && !may_matter(*p)) {
        std::size_t span = static_cast<std::size_t>(limit - p);
        const void* newline = std::memchr(p, '\n', span < piece_max ? span : piece_max);
        if (newline == nullptr)
            break;
        p = static_cast<const char*>(newline) + 1;
        ++*line_number;
    }
    return p;
}

long read_fd(void* context, char* buffer, std::size_t size)
{
    const int fd = *static_cast<int*>(context);
    const ssize_t n = retry_on_eintr([&] { return ::read(fd, buffer, size); });
    return n >= 0 ? n : -errno;
}

} // namespace

std::size_t decode_crd_escapes(const char* data, std::size_t size, char* out)
{
    // Most shares and names hold no backslash at all.
    if (size == 0 || std::memchr(data, '\\', size) == nullptr) {
        if (out != nullptr && size > 0)
            std::memcpy(out, data, size);
        return size;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++n) {
        char c = data[i];
        if (c == '\\' && size - i >= 4 && data[i + 1] == '0' &&
            ((data[i + 2] == '4' && data[i + 3] == '0') || (data[i + 2] == '1' && data[i + 3] == '1'))) {
            c = data[i + 2] == '4' ? ' ' : '\t';
            i += 4;
        } else {
            ++i;
        }
        if (out != nullptr)
            out[n] = c;
    }
    return n;
}

const char* left_out_text(left_out_reason reason)
{
    switch (reason) {
    case left_out_reason::table_full:
        return "the mount table holds 10 entries";
    case left_out_reason::share_too_long:
        return "the share would be longer than " TARVIK_WORDS(TARVIK_PATH_MAX) " characters";
    case left_out_reason::mount_point_too_long:
        return "the mount point would be longer than " TARVIK_WORDS(TARVIK_PATH_MAX) " characters";
    }
    return "";
}

crd_source crd_source_from_fd(int* fd)
{
    return crd_source{read_fd, fd};
}

namespace {

long read_memory(void* context, char* buffer, std::size_t size)
{
    auto* m = static_cast<crd_memory*>(context);
    if (m->fail_after == 0)
        return -EIO;
    if (m->fail_after > 0)
        --m->fail_after;
    std::size_t n = std::min(size, m->size - m->offset);
    if (m->chunk > 0)
        n = std::min(n, m->chunk);
    if (n > 0)
        std::memcpy(buffer, m->data + m->offset, n);
    m->offset += n;
    return static_cast<long>(n);
}

} // namespace

crd_source crd_source_from_memory(crd_memory* memory)
{
    return crd_source{read_memory, memory};
}

found_flags read_crd_file(const crd_source& source, const char* user_name,
                          mount_table& table, user_credentials& credentials,
                          const crd_observer* observer)
{
    // Only the count: every field an entry gets is written whole, and
    // clearing all of the table would touch pages a small file never needs.
    table.count = 0;
    table.file_options_state = option_state::none;
    table.file_options[0] = '\0';
    std::memset(&credentials, 0, sizeof credentials);
    bool observing = observer != nullptr && observer->line != nullptr;
    reader r{text{user_name, std::strlen(user_name)}, table, credentials, observer, observing};

    // Block reads scanned for line ends; the pieces are exactly those of a
    // line read into a 1024-byte buffer, wherever the blocks happen to end.
    // 16 KiB: every page of a block is resident once a large file is read,
    // at the run's peak. 64 KiB reads a 78 MB file 8% faster, in fewer
    // reads, for 48 KiB more.
    static constexpr std::size_t block_size = 16 * 1024;
    // Static rather than on the stack: a 16 KiB frame would be probed page
    // by page (stack clash protection) on every start, however small the
    // file. One reading at a time, as the programs do.
    static char buffer[block_size];
    std::size_t used = 0;  // how much of it was ever filled
    std::size_t start = 0;
    std::size_t end = 0;
    bool at_end = false;
    long line_number = 1;
    bool continued = false;

    // Where the next NUL and "[" stand in the buffer (end: none there),
    // found once per block rather than once per line.
    struct mark {
        std::size_t at;
        bool known;
    };
    mark nul{0, false}, bracket{0, false};
    auto next = [&](mark& m, char c) {
        if (!m.known || m.at < start) {
            const void* p = std::memchr(buffer + start, c, end - start);
            m.at = p ? static_cast<std::size_t>(static_cast<const char*>(p) - buffer) : end;
            m.known = true;
        }
        return m.at;
    };

    for (;;) {
        if (r.state == crd_section::users && !observing && r.user.size > 0 && start < end) {
            const char* limit = buffer + next(bracket, '[');
            start = static_cast<std::size_t>(
                skip_other_users(buffer + start, limit, r.user.data[0], &line_number) - buffer);
        }

        std::size_t available = end - start;
        std::size_t look = available < piece_max ? available : piece_max;
        const char* newline = static_cast<const char*>(std::memchr(buffer + start, '\n', look));
        std::size_t piece_size = 0;
        if (newline != nullptr)
            piece_size = static_cast<std::size_t>(newline - (buffer + start)) + 1;
        else if (available >= piece_max || (at_end && available > 0))
            piece_size = look;

        if (piece_size > 0) {
            std::size_t piece_end = start + piece_size;
            r.handle_line(text{buffer + start, piece_size}, line_number, continued,
                          next(nul, '\0') < piece_end, next(bracket, '[') < piece_end);
            start = piece_end;
            continued = buffer[start - 1] != '\n';
            if (!continued)
                ++line_number;
            continue;
        }
        if (at_end)
            break;

        std::memmove(buffer, buffer + start, available);
        nul.known = bracket.known = false;
        start = 0;
        end = available;
        long n = source.read(source.context, buffer + end, block_size - end);
        // A read error ends the reading like the end of the file; an
        // unfinished piece is dropped.
        if (n < 0) {
            if (observer != nullptr && observer->read_failed != nullptr)
                observer->read_failed(observer->context, line_number, n >= -4095 ? static_cast<int>(-n) : EIO);
            break;
        }
        if (n == 0)
            at_end = true;
        else
            end += static_cast<std::size_t>(n);
        used = std::max(used, end);
    }
    // Every user's password was in it; a copy left here would outlive the
    // run in every core dump and every later reading.
    explicit_bzero(buffer, used);
    return r.found;
}

std::string missing_parts(found_flags found, const missing_words& words, const char* separator)
{
    std::string s;
    for (auto [flag, word] : {std::pair{have_mount_cmd, words.mount_cmd}, std::pair{have_mount, words.mount},
                              std::pair{have_user, words.user}}) {
        if ((found & flag) == 0)
            s += (s.empty() ? "" : separator) + std::string(word);
    }
    return s;
}
