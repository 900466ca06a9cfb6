// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "crd/crd_file.hpp"
#include "fixtures/reader_cases.hpp"

namespace {

using namespace std::string_literals;

struct parsed {
    found_flags flags;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string user;
    std::string password;
    std::vector<std::pair<long, left_out_reason>> left_out;
    std::vector<std::pair<long, int>> read_failed;

    bool operator==(const parsed&) const = default;
};

void record_left_out(void* context, long line, left_out_reason reason)
{
    static_cast<parsed*>(context)->left_out.emplace_back(line, reason);
}

void record_read_failed(void* context, long line, int error)
{
    static_cast<parsed*>(context)->read_failed.emplace_back(line, error);
}

void ignore_line(void*, const crd_line&) {}

// observe: with a line observer too, which turns the reader's shortcuts off.
parsed parse(const std::string& bytes, const char* user, std::size_t chunk = 65536,
             long fail_after = -1, bool observe = false)
{
    crd_memory m{bytes.data(), bytes.size(), chunk, fail_after};
    crd_source source = crd_source_from_memory(&m);
    parsed p{};
    crd_observer observer{record_left_out, observe ? ignore_line : nullptr, &p, record_read_failed};
    mount_table table;
    user_credentials credentials;
    p.flags = read_crd_file(source, user, table, credentials, &observer);
    for (int i = 0; i < table.count; ++i)
        p.entries.emplace_back(table.entries[i].share, table.entries[i].mount_point);
    p.user = credentials.user;
    p.password = credentials.password;
    return p;
}

TEST(read_crd_file, cases_independent_of_read_size)
{
    for (const reader_case& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        parsed p = parse(c.file, "alice");
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.entries, c.expected);
        if (c.flags & have_user) {
            EXPECT_EQ(p.user, "alice");
            EXPECT_EQ(p.password, c.password);
        }
        EXPECT_TRUE(p.left_out.empty());
        EXPECT_TRUE(p.read_failed.empty());
        for (std::size_t chunk : {1, 2, 3, 1022, 1023, 1024, 4096}) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(parse(c.file, "alice", chunk), p);
        }
        EXPECT_EQ(parse(c.file, "alice", 65536, -1, true), p) << "observed";
    }
}

// The bulk of a large file, other users' lines, is skipped without a
// scan of each: every kind of line that may matter, at every offset in a
// block, is still found, and every line still counted. The observed
// reading takes no shortcuts.
TEST(read_crd_file, skipping_other_users_finds_and_counts_every_line)
{
    const std::vector<std::string> kinds = {
        "bob pw\n", "\n", " alice pw\n", "\talice pw\n", "alicx pw\n", "\x01x pw\n", "carol" + std::string(40, 'c') + " pw\n",
        std::string(1500, 'y') + " alice pw2\n", std::string(1023, 'y') + "alice pw3\n", "d\n", "eve p\xc3\xa9\n",
    };
    for (std::size_t found_at : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 500u}) {
        for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
            SCOPED_TRACE(std::to_string(found_at) + ", kind " + std::to_string(kind));
            std::string file = "[MOUNT-CMD]\nx\n[USERS]\n";
            for (std::size_t i = 0; i < 700; ++i)
                file += i == found_at ? kinds[kind] : (i % 7 == 0 ? "b\n" : "bob" + std::to_string(i) + " pw\n");
            // Lines after the user's are counted too: the eleventh entry is
            // left out by its line number.
            file += "alice pw\nzz[MOUNTS]\n";
            for (int i = 0; i < 11; ++i)
                file += "//s/" + std::to_string(i) + " m" + std::to_string(i) + "\n";
            const parsed observed = parse(file, "alice", 65536, -1, true);
            ASSERT_EQ(observed.left_out.size(), 1u);
            // With AVX2 where the processor has it, and with SSE2.
            for (bool avx2 : {true, false}) {
                crd_reader_avx2 = avx2;
                for (std::size_t chunk : {7, 1000, 4096, 65536})
                    EXPECT_EQ(parse(file, "alice", chunk), observed) << chunk << (avx2 ? ", AVX2" : ", SSE2");
            }
            crd_reader_avx2 = true;
        }
    }
}

TEST(read_crd_file, matching_user_without_password_is_taken_but_not_found)
{
    parsed p = parse("[USERS]\nalice\n", "alice");
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.user, "alice");
    EXPECT_EQ(p.password, "");
}

TEST(read_crd_file, user_name_too_long_for_its_field_is_never_found)
{
    std::string name = pad(64, 'u');
    parsed p = parse("[USERS]\n" + name + " pw\n[MOUNTS]\n//s/a m\n", name.c_str());
    EXPECT_EQ(p.flags, have_mount);
    EXPECT_EQ(p.user, "");
}

TEST(read_crd_file, table_holds_ten_entries_and_reports_the_rest)
{
    std::string file = "[MOUNTS]\n";
    for (int i = 0; i < 12; ++i)
        file += "//s/" + std::to_string(i) + " m" + std::to_string(i) + "\n";
    parsed p = parse(file, "alice");
    ASSERT_EQ(p.entries.size(), 10u);
    EXPECT_EQ(p.entries.front().first, "//s/0");
    EXPECT_EQ(p.entries.back().first, "//s/9");
    using r = left_out_reason;
    EXPECT_EQ(p.left_out, (std::vector<std::pair<long, r>>{{12, r::table_full}, {13, r::table_full}}));
}

TEST(read_crd_file, values_that_do_not_fit_are_left_out_never_cut)
{
    using r = left_out_reason;
    // With "alice" appended: 1018 + 5 = 1023 fits, 1019 + 5 does not.
    // "/home/alice/" is 12 characters: a mount name of 1011 fits, 1012 not.
    std::string file = "[MOUNTS-USER]\n" + pad(1018, 's') + " a\n" + pad(1019, 's') + " b\n" +
                       "[MOUNTS]\ns " + pad(1011, 'n') + "\ns " + pad(1012, 'n') + "\n";
    parsed p = parse(file, "alice");
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].first, pad(1018, 's') + "alice");
    EXPECT_EQ(p.entries[1].second, "/home/alice/" + pad(1011, 'n'));
    EXPECT_EQ(p.left_out, (std::vector<std::pair<long, r>>{{3, r::share_too_long},
                                                            {6, r::mount_point_too_long}}));
    EXPECT_EQ(p.flags, have_mount);
}

// What counts is the share as decoded: "\040" is one character.
TEST(read_crd_file, an_escaped_share_fits_by_its_decoded_size)
{
    // 1019 characters as written, which with "alice" would not fit; 1016
    // decoded, which do.
    parsed p = parse("[MOUNTS-USER]\n" + pad(1015, 's') + "\\040 a\n", "alice");
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].first, pad(1015, 's') + " alice");
    EXPECT_TRUE(p.left_out.empty());
}

TEST(read_crd_file, left_out_pieces_of_a_long_line_keep_its_line_number)
{
    std::string file = "[MOUNTS]\n";
    for (int i = 0; i < 10; ++i)
        file += "//s/a m\n";
    // Line 12 is read as two pieces, each an entry line.
    file += "//s/b n" + pad(1023 - 7, ' ') + "//s/c o\n//s/d p\n";
    parsed p = parse(file, "alice");
    using r = left_out_reason;
    EXPECT_EQ(p.left_out, (std::vector<std::pair<long, r>>{
                              {12, r::table_full}, {12, r::table_full}, {13, r::table_full}}));
}

TEST(read_crd_file, no_entry_means_no_have_mount)
{
    parsed p = parse("[MOUNTS-USER]\n" + pad(1019, 's') + " b\n", "alice");
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.left_out.size(), 1u);
}

TEST(read_crd_file, read_error_ends_reading_and_keeps_what_was_read)
{
    std::string file = "[MOUNTS]\n//s/a m\n//s/b n";
    // One read of 17 bytes gives the header and the first entry line; the
    // next fails with "//s/b n" still unread.
    for (bool observe : {false, true}) {
        parsed p = parse(file, "alice", 17, 1, observe);
        EXPECT_EQ(p.flags, have_mount);
        EXPECT_EQ(p.entries, (entries{{"//s/a", "/home/alice/m"}}));
        // Told once, with the first line not read whole and the cause.
        EXPECT_EQ(p.read_failed, (std::vector<std::pair<long, int>>{{3, EIO}}));
    }
    // A descriptor's errno comes through too.
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    parsed p{};
    crd_observer observer{nullptr, nullptr, &p, record_read_failed};
    mount_table table;
    user_credentials credentials;
    read_crd_file(crd_source_from_fd(&fd), "alice", table, credentials, &observer);
    close(fd);
    EXPECT_EQ(p.read_failed, (std::vector<std::pair<long, int>>{{1, EISDIR}}));
}

// Whether the text stands anywhere in the process's static or heap memory,
// what outlives a call. The needle itself lives in read-only data. Passed
// over: the stack, whose dead frames the next calls reuse (the sanitizers'
// interceptors leave copies there), and mappings larger than 64 MiB (a
// sanitizer's shadow).
bool in_writable_memory(const char* needle)
{
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (maps == nullptr || mem < 0) {
        ADD_FAILURE() << "cannot read this process's memory";
        return true;
    }
    const std::size_t size = std::strlen(needle);
    static char chunk[1 << 20];
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long from = 0, to = 0;
        char perms[8] = "";
        if (std::sscanf(line, "%lx-%lx %7s", &from, &to, perms) != 3 || perms[0] != 'r' || perms[1] != 'w' ||
            to - from > (64UL << 20) || std::strstr(line, "[vvar") != nullptr ||
            std::strstr(line, "[stack]") != nullptr)
            continue;
        for (unsigned long at = from; !found && at < to; at += sizeof chunk - size) {
            std::size_t want = std::min<unsigned long>(sizeof chunk, to - at);
            ssize_t n = pread(mem, chunk, want, static_cast<off_t>(at));
            if (n <= 0)
                break;
            found = memmem(chunk, static_cast<std::size_t>(n), needle, size) != nullptr;
            if (static_cast<std::size_t>(n) < sizeof chunk)
                break;
        }
    }
    explicit_bzero(chunk, sizeof chunk);
    close(mem);
    std::fclose(maps);
    return found;
}

TEST(read_crd_file, leaves_no_password_in_its_own_memory)
{
    static constexpr char password[] = "Kq7-only-in-rodata-Zx";
    static constexpr char head[] = "[MOUNT-CMD]\nx\n[USERS]\nbob ";
    // The file's only writable copy, cleared once read. Static, as the
    // credentials: the search passes over the stack.
    static char file[sizeof head + sizeof password + 1];
    std::memcpy(file, head, sizeof head - 1);
    std::memcpy(file + sizeof head - 1, password, sizeof password - 1);
    std::memcpy(file + sizeof head - 1 + sizeof password - 1, "\n", 2);
    struct one_read {
        char* bytes;
        std::size_t size;
    } source_state{file, std::strlen(file)};
    crd_source source{[](void* context, char* buffer, std::size_t size) -> long {
                          auto* s = static_cast<one_read*>(context);
                          std::size_t n = std::min(size, s->size);
                          std::memcpy(buffer, s->bytes, n);
                          s->bytes += n;
                          s->size -= n;
                          return static_cast<long>(n);
                      },
                      &source_state};
    mount_table table;
    static user_credentials credentials;
    EXPECT_EQ(read_crd_file(source, "bob", table, credentials), have_mount_cmd | have_user);
    explicit_bzero(file, sizeof file);
    // The search finds the one copy that must be there.
    EXPECT_EQ(std::strcmp(credentials.password, password), 0);
    EXPECT_TRUE(in_writable_memory(password));
    explicit_bzero(&credentials, sizeof credentials);
    EXPECT_FALSE(in_writable_memory(password)) << "a copy of the password outlives the reading";
}

TEST(read_crd_file, earlier_results_are_cleared)
{
    mount_table table;
    user_credentials credentials;
    std::memset(&table, 'x', sizeof table);
    std::memset(&credentials, 'x', sizeof credentials);
    std::string file = "[USERS]\nbob pw\n";
    crd_memory m{file.data(), file.size(), 65536};
    crd_source source = crd_source_from_memory(&m);
    EXPECT_EQ(read_crd_file(source, "alice", table, credentials), 0);
    EXPECT_EQ(table.count, 0);
    EXPECT_STREQ(credentials.password, "");
}

} // namespace

namespace {

// What the reader took of "-o LIST": the file-wide list, then each entry's.
struct read_options {
    option_state file_state;
    std::string file_list;
    std::vector<std::pair<option_state, std::string>> entries;
    bool operator==(const read_options&) const = default;
};

void PrintTo(const read_options& o, std::ostream* os)
{
    *os << "file " << static_cast<int>(o.file_state) << " \"" << o.file_list << "\"";
    for (const auto& [state, list] : o.entries)
        *os << ", entry " << static_cast<int>(state) << " \"" << list << "\"";
}

read_options options_of(const std::string& bytes, std::size_t chunk = 65536, bool observe = false)
{
    crd_memory m{bytes.data(), bytes.size(), chunk};
    crd_source source = crd_source_from_memory(&m);
    crd_observer observer{nullptr, observe ? ignore_line : nullptr, nullptr};
    static mount_table table;
    user_credentials credentials;
    read_crd_file(source, "alice", table, credentials, &observer);
    read_options o{table.file_options_state, table.file_options, {}};
    for (int i = 0; i < table.count; ++i)
        o.entries.emplace_back(table.entries[i].options_state, table.entries[i].options);
    return o;
}

// Text after a list may be the rest of a name a blank cut off: the reader
// says whether any follows, a carriage return alone aside.
TEST(read_crd_file, tells_whether_text_follows_a_list)
{
    const std::string file = "[MOUNT-CMD]\nmount.cifs -o x-tarvik.groups=Domain Users\n[MOUNTS]\n"
                             "//s/a m -o x-tarvik.groups=scanner users\n//s/b n -o seal\n//s/c o -o seal \r\n"
                             "//s/d p -o seal \r x\n//s/e q note after\n[USERS]\nalice pw\n";
    crd_memory m{file.data(), file.size()};
    crd_source source = crd_source_from_memory(&m);
    static mount_table table;
    user_credentials credentials;
    read_crd_file(source, "alice", table, credentials);
    EXPECT_TRUE(table.file_options_followed);
    EXPECT_STREQ(table.file_options, "x-tarvik.groups=Domain");
    ASSERT_EQ(table.count, 5);
    const bool followed[] = {true, false, false, true, false};
    for (int i = 0; i < table.count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table.entries[i].options_followed, followed[i]);
    }
}

TEST(read_crd_file, takes_options_as_the_two_tokens_dash_o_list)
{
    using s = option_state;
    const std::string long_share = "//s/" + std::string(1023 - 4 - 5, 'x');  // "-o" ends the piece
    const struct {
        const char* name;
        std::string file;
        read_options expected;
    } cases[] = {
        {"file-wide and one entry's",
         "[MOUNT-CMD]\nmount.cifs -o vers=3.0,domain=EX\n[MOUNTS]\n//s/a m -o seal\n//s/b n\n",
         {s::given, "vers=3.0,domain=EX", {{s::given, "seal"}, {s::none, ""}}}},
        {"a glued -oLIST stays a note", "[MOUNT-CMD]\nmount.cifs -overs=3.0\n[MOUNTS]\n//s/a m -old notes\n",
         {s::none, "", {{s::none, ""}}}},
        {"any other third token stays ignored", "[MOUNTS]\n//s/a m vers=3.0\n//s/b n - o\n//s/c o -O x\n",
         {s::none, "", {{s::none, ""}, {s::none, ""}, {s::none, ""}}}},
        {"-o without a list gives none", "[MOUNT-CMD]\nmount.cifs -o\n[MOUNTS]\n//s/a m -o\n//s/b n -o \t\n",
         {s::none, "", {{s::none, ""}, {s::none, ""}}}},
        {"of several -o pairs only the first counts",
         "[MOUNT-CMD]\nx -o vers=3.0 -o vers=1.0\n[MOUNTS]\n//s/a m -o seal -o uid=0\n",
         {s::given, "vers=3.0", {{s::given, "seal"}}}},
        {"the last [MOUNT-CMD] line with options decides",
         "[MOUNT-CMD]\nx -o vers=3.0\n[MOUNT-CMD]\nx -o vers=2.1\n[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a m\n",
         {s::given, "vers=2.1", {{s::none, ""}}}},
        {"a header text in the first token: the line still counts",
         "[MOUNT-CMD]\nx[MOUNTS] -o seal\n//s/a m -o nobrl\n", {s::given, "seal", {{s::given, "nobrl"}}}},
        {"a header text in the list is part of it", "[MOUNTS]\n//s/a m -o seal[USERS]\nalice pw\n",
         {s::none, "", {{s::given, "seal[USERS]"}, {s::none, ""}}}},
        {"a list cut at 1023 characters",
         "[MOUNTS]\n//s/a m -o dir_mode=07" + std::string(1023 - 21, ',') + "77\n",
         {s::none, "", {{s::cut, ""}}}},
        {"a list that fills the piece exactly and ends with it is whole",
         "[MOUNTS]\n//s/a m -o seal" + std::string(1023 - 15, ' ') + "\n", {s::none, "", {{s::given, "seal"}}}},
        // The rest, "seal", is read as a line of its own, with one token.
        {"a -o cut off from its list", "[MOUNTS]\n" + long_share + " m -o" + "seal\n",
         {s::none, "", {{s::cut, ""}}}},
        // Blanks after "-o" up to the cut: its list is in what was cut off.
        {"a -o followed only by blanks before the cut", "[MOUNTS]\n//s/a m -o" + std::string(1023 - 10, ' ') + "seal\n",
         {s::none, "", {{s::cut, ""}}}},
        {"a -o with only blanks before the cut of the [MOUNT-CMD] line",
         "[MOUNT-CMD]\nx -o" + std::string(1023 - 4, ' ') + "seal\n", {s::cut, "", {}}},
        {"a list ended by a NUL", "[MOUNT-CMD]\nx -o dir_mode=07\0" "77\n"s, {s::cut, "", {}}},
        {"a NUL after the list leaves it whole", "[MOUNTS]\n//s/a m -o seal \0x\n"s,
         {s::none, "", {{s::given, "seal"}}}},
        {"the [MOUNT-CMD] line is its first line with a token", "[MOUNT-CMD]\n\n-o vers=3.0\n",
         {s::none, "", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read_options o = options_of(c.file);
        EXPECT_EQ(o, c.expected);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1024}})
            EXPECT_EQ(options_of(c.file, chunk, chunk == 7), o) << chunk;
    }
}

} // namespace
