/*
 * Feeds read_crd_file from strings in memory and checks the flags, mount table and credentials it
 * fills in. parse() copies all of that, with the reported left-out lines, into a parsed value that
 * compares as a whole, so a case can be run again with other read sizes or with a line observer
 * and must give the same value. Further tests cover the limits of the table and its fields, a
 * failing read and the clearing of old results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "crd_file.hpp"

namespace {

using namespace std::string_literals;

// The state behind read_memory: it borrows bytes, which must outlive the reading, and offset moves
// forward with each read.
struct memory_source {
    const std::string* bytes;
    std::size_t offset;
    std::size_t chunk;  // at most this many bytes per read
    long fail_after;    // reads before an error; negative: never
};

// Keeps the contract of read(2): the number of bytes delivered, 0 at the end and -1 for an error.
// The end needs no test of its own, as then nothing remains and n is 0.
long read_memory(void* context, char* buffer, std::size_t size)
{
    auto* m = static_cast<memory_source*>(context);
    // fail_after counts the reads that still succeed: with 1, the first read delivers and takes it
    // to 0, and the second fails. A negative value passes both tests unchanged.
    if (m->fail_after == 0)
        return -1;
    if (m->fail_after > 0)
        --m->fail_after;
    std::size_t n = std::min({size, m->chunk, m->bytes->size() - m->offset});
    std::memcpy(buffer, m->bytes->data() + m->offset, n);
    m->offset += n;
    return static_cast<long>(n);
}

struct parsed {
    found_flags flags;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string user;
    std::string password;
    std::vector<std::pair<long, left_out_reason>> left_out;

    bool operator==(const parsed&) const = default;
};

void record_left_out(void* context, long line, left_out_reason reason)
{
    static_cast<parsed*>(context)->left_out.emplace_back(line, reason);
}

// Does nothing with the line: being set at all is what matters to the reader.
void ignore_line(void*, const crd_line&) {}

// observe: with a line observer too, which turns the reader's shortcuts off.
parsed parse(const std::string& bytes, const char* user, std::size_t chunk = 65536,
             long fail_after = -1, bool observe = false)
{
    memory_source m{&bytes, 0, chunk, fail_after};
    crd_source source{read_memory, &m};
    parsed p{};
    crd_observer observer{record_left_out, observe ? ignore_line : nullptr, &p};
    // Neither is given a value here, because read_crd_file clears both before it fills them; the
    // test earlier_results_are_cleared holds it to that.
    mount_table table;
    user_credentials credentials;
    p.flags = read_crd_file(source, user, table, credentials, &observer);
    for (int i = 0; i < table.count; ++i)
        p.entries.emplace_back(table.entries[i].share, table.entries[i].mount_point);
    p.user = credentials.user;
    p.password = credentials.password;
    return p;
}

using entries = std::vector<std::pair<std::string, std::string>>;

struct reader_case {
    const char* name;
    std::string file;
    found_flags flags;
    entries expected;
    std::string password;  // expected when have_user is set
};

// Builds text of an exact length, for cases at the edge of a field or of the 1023 characters read
// as one piece.
const std::string pad(std::size_t n, char c = 'x')
{
    return std::string(n, c);
}

// Covers what opens and ends a section, what counts as an entry or a user line, and how long lines
// are split. Two headers on one line show the order of the tests: "[USERS][MOUNTS]" opens [USERS]
// and "[MOUNTS] [MOUNT-CMD]" opens [MOUNTS], so [MOUNT-CMD] is tested before [MOUNTS] and [MOUNTS]
// before [USERS], and the last match wins.
std::vector<reader_case> reader_cases()
{
    // A piece holds at most 1023 characters. "//s/a m1" has 8, so 1015 blanks fill the piece and
    // "//s/b m2" starts the next as a line of its own. After 1020 blanks a piece has room for
    // "[MO" only, and neither half is a header. Files with a NUL inside need the s suffix, as a
    // plain literal would end at the NUL on conversion.
    return {
        {"empty file", "", 0, {}, ""},
        {"no header", "//s/a m\nalice pw\n", 0, {}, ""},
        {"lines before the first header are ignored", "//s/a m\n[MOUNTS]\n//s/b n\n", have_mount,
         {{"//s/b", "/home/alice/n"}}, ""},
        {"mounts only", "[MOUNTS]\n//srv/a docs\n", have_mount, {{"//srv/a", "/home/alice/docs"}}, ""},
        {"one token adds nothing, three add the first two, blank lines ignored",
         "[MOUNTS]\n//s/one\n \t \n\n//s/a b extra words\n", have_mount, {{"//s/a", "/home/alice/b"}},
         ""},
        {"mount name must be a single component",
         "[MOUNTS]\n//s/a ..\n//s/b .\n//s/c x/y\n//s/d /\n//s/e ...\n", have_mount,
         {{"//s/e", "/home/alice/..."}}, ""},
        {"mounts-user appends the user name", "[MOUNTS-USER]\n//srv/home/ h\n", have_mount,
         {{"//srv/home/alice", "/home/alice/h"}}, ""},
        {"mount-cmd skips blank lines and takes one line only",
         "[MOUNT-CMD]\n\n \t\nmount.cifs\n//s/a m\n", have_mount_cmd, {}, ""},
        {"mount-cmd without a token line", "[MOUNT-CMD]\n\n  \n", 0, {}, ""},
        {"complete file", "[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a m\n[USERS]\nbob b1\nalice pw\n",
         found_complete, {{"//s/a", "/home/alice/m"}}, "pw"},
        {"users line may come first", "[USERS]\nalice pw\n[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a m\n",
         found_complete, {{"//s/a", "/home/alice/m"}}, "pw"},
        {"user name is matched whole and case-sensitively",
         "[USERS]\nAlice p1\nalic p2\nalicex p3\nalice, p4\n", 0, {}, ""},
        {"user line is matched only in a users section", "alice pw\n[MOUNTS]\nalice pw\n", have_mount,
         {{"alice", "/home/alice/pw"}}, ""},
        {"user line without password, then with one", "[USERS]\nalice\nalice p2\n", have_user, {},
         "p2"},
        {"first complete user line wins", "[USERS]\nalice p1\nalice p2\n", have_user, {}, "p1"},
        {"another users header starts the search again", "[USERS]\nalice p1\n[USERS]\nalice p2\n",
         have_user, {}, "p2"},
        {"password with a comma is not accepted", "[USERS]\nalice a,b\n", 0, {}, ""},
        {"a later acceptable password completes the user", "[USERS]\nalice a,b\nalice ok\n", have_user,
         {}, "ok"},
        {"sections reopened collect more entries",
         "[MOUNTS]\n//s/a m1\n[USERS]\nalice pw\n[MOUNTS-USER]\n//s/b/ m2\n[MOUNTS]\n//s/c m3\n",
         have_mount | have_user,
         {{"//s/a", "/home/alice/m1"}, {"//s/b/alice", "/home/alice/m2"}, {"//s/c", "/home/alice/m3"}},
         "pw"},
        {"two entries with the same mount point", "[MOUNTS]\n//s/a m\n//s/b m\n", have_mount,
         {{"//s/a", "/home/alice/m"}, {"//s/b", "/home/alice/m"}}, ""},
        {"header in another case is not recognised", "[mounts]\n//s/a m\n[Users]\nalice pw\n", 0, {},
         ""},
        {"CRLF line ends", "[MOUNT-CMD]\r\n\r\n[MOUNTS]\r\n//s/a m\r\n[USERS]\r\nalice pw\r\n",
         found_complete, {{"//s/a", "/home/alice/m\r"}}, "pw\r"},
        {"last line without a newline", "[MOUNTS]\n//s/a m", have_mount, {{"//s/a", "/home/alice/m"}},
         ""},
        {"file ending with a header line", "[MOUNTS]\n//s/a m\n[USERS]", have_mount,
         {{"//s/a", "/home/alice/m"}}, ""},
        {"mount-cmd header followed by a header line", "[MOUNT-CMD]\n[MOUNTS]\n//s/a m\n",
         have_mount_cmd | have_mount, {{"//s/a", "/home/alice/m"}}, ""},
        {"header text as third token inside mounts is data",
         "[MOUNTS]\n//s/a m [USERS]\nalice pw\n", have_mount,
         {{"//s/a", "/home/alice/m"}, {"alice", "/home/alice/pw"}}, ""},
        {"header after another word opens a section outside one", "other [MOUNTS]\n//s/a m\n",
         have_mount, {{"//s/a", "/home/alice/m"}}, ""},
        {"header after another word is data inside users",
         "[USERS]\nother [MOUNTS]\n//s/a m\nalice pw\n", have_user, {}, "pw"},
        {"header after a complete user line has no effect",
         "[USERS]\nalice pw [MOUNTS]\n//s/a m\n", have_user, {}, "pw"},
        {"header alone after blanks inside a section", "[MOUNTS]\n \t[USERS]\nalice pw\n", have_user,
         {}, "pw"},
        {"header joined to other characters inside a section", "[MOUNTS]\nx[USERS]y\nalice pw\n",
         have_user, {}, "pw"},
        {"header as first token with a mount name adds an entry and opens its section",
         "[MOUNTS]\n[USERS] m\nalice pw\n", have_mount | have_user, {{"[USERS]", "/home/alice/m"}},
         "pw"},
        {"later header text in the test order wins", "[USERS][MOUNTS]\n//s/a m\nalice pw\n",
         have_user, {}, "pw"},
        {"header text order, not position, decides", "[MOUNTS] [MOUNT-CMD]\n//s/a m\n", have_mount,
         {{"//s/a", "/home/alice/m"}}, ""},
        {"NUL ends the line's text", "[MOUNTS]\n//s/a\0 m\n\0//s/b n\n//s/c o\n"s, have_mount,
         {{"//s/c", "/home/alice/o"}}, ""},
        {"header after a NUL is not seen", "x\0[MOUNTS]\n//s/a m\n"s, 0, {}, ""},
        {"carriage return alone directly after mount-cmd", "[MOUNT-CMD]\n\r\n", have_mount_cmd, {}, ""},
        {"password of 63 characters", "[USERS]\nalice " + pad(63) + "\n", have_user, {}, pad(63)},
        {"password of 64 characters is not accepted", "[USERS]\nalice " + pad(64) + "\nalice ok\n",
         have_user, {}, "ok"},
        {"long line read as two pieces, each adding an entry",
         "[MOUNTS]\n" + ("//s/a m1" + pad(1023 - 8, ' ')) + "//s/b m2\n", have_mount,
         {{"//s/a", "/home/alice/m1"}, {"//s/b", "/home/alice/m2"}}, ""},
        {"line of exactly 1023 characters and its newline",
         "[MOUNTS]\n" + ("//s/a m " + pad(1023 - 8)) + "\n//s/b n\n", have_mount,
         {{"//s/a", "/home/alice/m"}, {"//s/b", "/home/alice/n"}}, ""},
        {"user name in a later piece of a long users line", "[USERS]\n" + pad(1023) + "alice pw\n",
         have_user, {}, "pw"},
        {"users line of 1022 characters, then the user",
         "[USERS]\n" + pad(1022) + "\n" + pad(1023) + "\nalice pw\n", have_user, {}, "pw"},
        {"many other users, then a header", "[USERS]\n" + [] {
             // Each round adds another user's line, an empty line and a line led by a NUL, which
             // makes 900 lines for the reader to pass over before the header. With the [USERS]
             // line they come to 4098 bytes, so even reads of 4096 bytes split the run.
             std::string lines;
             for (int i = 0; i < 300; ++i)
                 lines += "bob" + std::to_string(i) + " pw\n\n\0x\n"s;
             return lines;
         }() + "x[MOUNTS]\n//s/a m\n",
         have_mount, {{"//s/a", "/home/alice/m"}}, ""},
        {"other users' and NUL-led lines, then the user after a blank",
         "[USERS]\nbob pw\n  bob pw\n\0alice pw\n alice\taa\n"s, have_user, {}, "aa"},
        {"other users' lines, then the user after a tab", "[USERS]\nbob pw\n\talice aa\n", have_user,
         {}, "aa"},
        {"a header cut by the piece boundary is not recognised",
         pad(1020, ' ') + "[MOUNTS]\n//s/a m\n", 0, {}, ""},
    };
}

TEST(read_crd_file, cases_independent_of_read_size)
{
    for (const reader_case& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        parsed p = parse(c.file, "alice");
        EXPECT_EQ(p.flags, c.flags);
        EXPECT_EQ(p.entries, c.expected);
        // The credentials can hold the user's name without an acceptable password, so they are
        // compared only when the flag says that both were found.
        if (c.flags & have_user) {
            EXPECT_EQ(p.user, "alice");
            EXPECT_EQ(p.password, c.password);
        }
        // Malformed lines, such as a single token or a mount name "..", are skipped without a
        // report; left_out is for entries there was no room for.
        EXPECT_TRUE(p.left_out.empty());
        // Reads of 1 to 3 bytes cut through headers and tokens; 1022 to 1024 put the end of a read
        // close to the 1023 characters of a full piece.
        for (std::size_t chunk : {1, 2, 3, 1022, 1023, 1024, 4096}) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(parse(c.file, "alice", chunk), p);
        }
        EXPECT_EQ(parse(c.file, "alice", 65536, -1, true), p) << "observed";
    }
}

TEST(read_crd_file, matching_user_without_password_is_taken_but_not_found)
{
    // The name is stored once the line matches, while have_user waits for an acceptable password.
    parsed p = parse("[USERS]\nalice\n", "alice");
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.user, "alice");
    EXPECT_EQ(p.password, "");
}

TEST(read_crd_file, user_name_too_long_for_its_field_is_never_found)
{
    std::string name = pad(64, 'u');
    // The [MOUNTS] section that follows must still be read, so the overlong name costs only the
    // user.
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
    // 1019 + 5 characters do not fit, so the section opens but adds nothing: the flag stands for
    // an entry, not for the header.
    parsed p = parse("[MOUNTS-USER]\n" + pad(1019, 's') + " b\n", "alice");
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.left_out.size(), 1u);
}

TEST(read_crd_file, read_error_ends_reading_and_keeps_what_was_read)
{
    std::string file = "[MOUNTS]\n//s/a m\n//s/b n";
    // One read of 17 bytes gives the header and the first entry line; the
    // next fails with "//s/b n" still unread.
    parsed p = parse(file, "alice", 17, 1);
    EXPECT_EQ(p.flags, have_mount);
    EXPECT_EQ(p.entries, (entries{{"//s/a", "/home/alice/m"}}));
}

TEST(read_crd_file, earlier_results_are_cleared)
{
    mount_table table;
    user_credentials credentials;
    // Each byte becomes 'x', with no NUL and no zero count, so a checked field that the reader
    // left alone would show. The file has no line for alice, so an empty password can come only
    // from the clearing.
    std::memset(&table, 'x', sizeof table);
    std::memset(&credentials, 'x', sizeof credentials);
    std::string file = "[USERS]\nbob pw\n";
    memory_source m{&file, 0, 65536, -1};
    crd_source source{read_memory, &m};
    EXPECT_EQ(read_crd_file(source, "alice", table, credentials), 0);
    EXPECT_EQ(table.count, 0);
    EXPECT_STREQ(credentials.password, "");
}

} // namespace
