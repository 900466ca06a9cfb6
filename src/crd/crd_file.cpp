// SPDX-License-Identifier: MIT
#include "crd/crd_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
// A C header, whose _Bool clang's C++ does not take.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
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
    bool audience_after;  // the text after the list names x-tarvik.users= or x-tarvik.groups=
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
    scan.audience_after = false;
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
        text next = next_token(line, &after);
        // A carriage return alone is no text: CR LF line ends have a
        // warning of their own, and a list before one still works.
        if (next.size == 1 && next.data[0] == '\r')
            next = next_token(line, &after);
        scan.tokens_after = next.size != 0;
        if (scan.tokens_after && scan.options == option_state::given) {
            const std::string_view rest(next.data, static_cast<std::size_t>(line.data + line.size - next.data));
            scan.audience_after = names_an_audience(rest);
        }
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
                              bool followed, bool audience_after, left_out_reason* why)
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
        entry.options_followed = options == option_state::given && followed;
        entry.audience_after = audience_after;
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
                    table.file_options_followed = scan.options == option_state::given && scan.tokens_after;
                    table.file_audience_after = scan.audience_after;
                    copy_field(table.file_options, scan.options == option_state::given ? scan.list : text{nullptr, 0});
                }
                fate = line_fate::took_mount_cmd;
                break;
            case crd_section::mounts:
            case crd_section::mounts_user:
                fate = take_mount_line(line_number, scan.first, scan.second, scan.options, scan.list,
                                       scan.tokens_after, scan.audience_after, &why);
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

#if defined(__SSE2__)

// Where a block skipper stopped: at found, a line for the reader, or, when
// found is nullptr, at line, the start of what is left to skip.
struct skip_stop {
    const char* found;
    const char* line;
};

// The skippers of blocks of 32 bytes (SSE2) or 64 (AVX2), one algorithm:
// a mask of the newlines, and one of the bytes that may begin a line that
// matters (the user name's first byte, a blank, a tab or any byte below
// them), taken one byte further on. A line whose start is in neither is
// only counted, in byte lanes added up before they could overflow. A
// stop at an empty line or a control character costs the reader a line,
// never a wrong result; so does one at a line that could be longer than a
// piece by the end of the next block, which the reader reads in pieces, so
// that no newline found here ends such a line. Every byte after a newline
// of a block stands before limit.
skip_stop skip_blocks_sse2(const char* p, const char* limit, char first, long* line_number)
{
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i user = _mm_set1_epi8(first);
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i zero = _mm_setzero_si128();
    __m128i counts = zero;
    int rounds = 0;
    skip_stop stop{nullptr, p};
    for (const char* q = p; limit - q > 32; q += 32) {
        const __m128i low = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), newline);
        const __m128i high = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)), newline);
        const std::uint32_t newlines = static_cast<std::uint32_t>(_mm_movemask_epi8(low)) |
                                       static_cast<std::uint32_t>(_mm_movemask_epi8(high)) << 16;
        if (newlines == 0) {
            if (static_cast<std::size_t>(q + 64 - stop.line) > piece_max) {
                stop.found = stop.line;
                break;
            }
            continue;
        }
        const __m128i after_low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
        const __m128i after_high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 17));
        const std::uint32_t starts =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                _mm_cmpeq_epi8(after_low, user), _mm_cmpeq_epi8(_mm_min_epu8(after_low, blank), after_low)))) |
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                _mm_cmpeq_epi8(after_high, user), _mm_cmpeq_epi8(_mm_min_epu8(after_high, blank), after_high))))
                << 16;
        if (const std::uint32_t stops = newlines & starts) {
            const std::uint32_t first_stop = stops & -stops;
            for (std::uint32_t m = newlines & (first_stop | (first_stop - 1)); m != 0; m &= m - 1)
                ++*line_number;
            stop.found = q + __builtin_ctz(first_stop) + 1;
            break;
        }
        // A lane gains at most 2 a round: 127 rounds fit in a byte.
        counts = _mm_sub_epi8(_mm_sub_epi8(counts, low), high);
        if (++rounds == 127) {
            const __m128i sums = _mm_sad_epu8(counts, zero);
            *line_number += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
            counts = zero;
            rounds = 0;
        }
        stop.line = q + (31 - __builtin_clz(newlines)) + 1;
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    *line_number += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
    return stop;
}

// Asked of the C library, which read the processor's features when it
// started: libgcc's own check would ask the processor again at every start
// of every run, and a virtual machine's host answers each question slowly.
bool has_avx2()
{
#if defined(CPU_FEATURE_ACTIVE)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return __builtin_cpu_supports("avx2");
#endif
}

// The sum of the byte lanes.
__attribute__((target("avx2"))) long add_up(__m256i lanes)
{
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
}

__attribute__((target("avx2"))) skip_stop skip_blocks_avx2(const char* p, const char* limit, char first,
                                                           long* line_number)
{
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i user = _mm256_set1_epi8(first);
    const __m256i blank = _mm256_set1_epi8(' ');
    const __m256i zero = _mm256_setzero_si256();
    __m256i counts = zero;
    int rounds = 0;
    skip_stop stop{nullptr, p};
    for (const char* q = p; limit - q > 64; q += 64) {
        const __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), newline);
        const __m256i high = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), newline);
        const std::uint64_t newlines = static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
                                       std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
        if (newlines == 0) {
            if (static_cast<std::size_t>(q + 128 - stop.line) > piece_max) {
                stop.found = stop.line;
                break;
            }
            continue;
        }
        const __m256i after_low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
        const __m256i after_high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 33));
        const std::uint64_t starts =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
                _mm256_cmpeq_epi8(after_low, user), _mm256_cmpeq_epi8(_mm256_min_epu8(after_low, blank), after_low)))) |
            std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
                _mm256_cmpeq_epi8(after_high, user), _mm256_cmpeq_epi8(_mm256_min_epu8(after_high, blank), after_high))))}
                << 32;
        if (const std::uint64_t stops = newlines & starts) {
            const std::uint64_t first_stop = stops & -stops;
            for (std::uint64_t m = newlines & (first_stop | (first_stop - 1)); m != 0; m &= m - 1)
                ++*line_number;
            stop.found = q + __builtin_ctzll(first_stop) + 1;
            break;
        }
        counts = _mm256_sub_epi8(_mm256_sub_epi8(counts, low), high);
        if (++rounds == 127) {
            *line_number += add_up(counts);
            counts = zero;
            rounds = 0;
        }
        stop.line = q + (63 - __builtin_clzll(newlines)) + 1;
    }
    *line_number += add_up(counts);
    return stop;
}

#endif

} // namespace

bool crd_reader_avx2 = true;

namespace {

// The bulk of a large file: [USERS] lines of other users. Such a line
// changes nothing when its first character can begin neither the user name
// nor the blanks before it, and it holds no "[" (limit stands before the
// next one). Skips such lines from p on and returns where a line starts
// that it did not skip, at the latest the first other one: the reader
// takes any line as it comes. A line longer than a piece is left to the
// reader: one of its later pieces might begin with the user name.
const char* skip_other_users(const char* p, const char* limit, char first, long* line_number)
{
    auto may_matter = [first](char c) { return c == first || c == ' ' || c == '\t'; };
    if (p == limit || may_matter(*p))
        return p;
#if defined(__SSE2__)
    // AVX2 halves the work of the bulk, where the kernel's copy into the
    // buffer is the rest of it.
    const skip_stop stop = crd_reader_avx2 && has_avx2()
                               ? skip_blocks_avx2(p, limit, first, line_number)
                               : skip_blocks_sse2(p, limit, first, line_number);
    if (stop.found != nullptr)
        return stop.found;
    p = stop.line;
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
    table.file_options_followed = false;
    table.file_audience_after = false;
    table.file_options[0] = '\0';
    std::memset(&credentials, 0, sizeof credentials);
    bool observing = observer != nullptr && observer->line != nullptr;
    reader r{text{user_name, std::strlen(user_name)}, table, credentials, observer, observing};

    // Block reads scanned for line ends; the pieces are exactly those of a
    // line read into a 1024-byte buffer, wherever the blocks happen to end.
    // 64 KiB: a 78 MB file reads in a quarter of the reads of 16 KiB, a
    // fifth faster; 128 KiB gains 5% more for 64 KiB more at the reading's
    // peak. Its pages are given back once read, so that the root work after
    // the reading, where a run that finds its user has its peak, does not
    // carry them.
    static constexpr std::size_t block_size = 64 * 1024;
    // Static rather than on the stack: a large frame would be probed page
    // by page (stack clash protection) on every start, however small the
    // file. One reading at a time, as the programs do.
    alignas(4096) static char buffer[block_size];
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
    // Where pages are larger than the alignment, they simply stay.
    madvise(buffer, block_size, MADV_DONTNEED);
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
