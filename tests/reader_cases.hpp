// SPDX-License-Identifier: MIT
// crd-files and what the reader must make of each for the user "alice",
// shared by the reader's tests and the test that tarvik and tarvik-check
// agree on them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "crd/mount_table.hpp"

using entries = std::vector<std::pair<std::string, std::string>>;

// One row of the table: a file's text and the result expected from reading it. The rows are filled
// by position, without member names, so a new member belongs at the end; put in the middle, it
// would shift the values after it in the existing rows. Two strings swapped by mistake may still
// compile.
struct reader_case {
    const char* name;
    // A std::string and not a char pointer, because some rows hold NUL bytes in the middle of the
    // text and the length must survive. It is the whole content, so line ends are written out, and
    // a row that lacks the last one does so on purpose.
    std::string file;
    // The parts that count as found, joined with |. A header alone sets nothing: [MOUNT-CMD]
    // followed by blank lines expects 0, and so does [USERS] when alice's one password holds a
    // comma. [MOUNTS] needs an entry that is accepted.
    found_flags flags;
    // Pairs of share and full mount point, in the order of the file, across sections that are
    // reopened. Two shares on one mount point stay two pairs. The values are the finished ones:
    // \040 is already a blank, and a [MOUNTS-USER] share already ends in the user name, as
    // //srv/home/ becomes //srv/home/alice.
    entries expected;
    // Compared as raw bytes: the CRLF row keeps the carriage return, and \040 stays four
    // characters here, unlike in a share.
    std::string password;  // expected when have_user is set
};

// Brings a line to an exact length, to test where a long line is cut into pieces of 1023
// characters. "//s/a m1" has 8, so pad(1023 - 8, ' ') fills the first piece and "//s/b m2" starts
// the second. With pad(1020, ' ') before [MOUNTS], the first piece ends in "[MO" and the header is
// lost. Blanks separate tokens, while the default x makes one long token.
inline std::string pad(std::size_t n, char c = 'x')
{
    // Count first, then character: swapped, the two would still convert and give a string of the
    // wrong length. Braces would select the constructor that takes a list of characters.
    return std::string(n, c);
}

// Builds the table anew for the caller, who owns the copy. Inline, since several programs' sources
// may include this header. The expected paths are written out with /home/alice, so the rows hold
// for that name and home alone.
inline std::vector<reader_case> reader_cases()
{
    using namespace std::string_literals;
    // Text with a NUL needs the s suffix; a plain literal would end at the first NUL and the row
    // would test a shorter file. In a sum, one of the first two operands must be a std::string,
    // hence the brackets around some literals with pad(). Where one line holds two headers, the
    // rows expect [MOUNTS] to win over [MOUNT-CMD] and [USERS] over [MOUNTS], wherever they stand.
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
        // Older versions accepted at most 63 bytes and took the later line.
        {"password of 64 characters is taken", "[USERS]\nalice " + pad(64) + "\nalice ok\n", have_user, {},
         pad(64)},
        {"password of 255 bytes is taken", "[USERS]\nalice " + pad(255) + "\nalice ok\n", have_user, {},
         pad(255)},
        {"password of 256 bytes is not accepted", "[USERS]\nalice " + pad(256) + "\nalice ok\n", have_user, {},
         "ok"},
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
             // A lambda called on the spot, so that a loop can build part of a row inside the
             // list.
             std::string lines;
             // Three lines a round: another user's, an empty one and one that starts with a NUL.
             // Round 0 adds 12 bytes, and the 300 rounds make 900 lines of 4090 bytes. Without the
             // s suffix the NUL-led line would be missing.
             for (int i = 0; i < 300; ++i)
                 lines += "bob" + std::to_string(i) + " pw\n\n\0x\n"s;
             // None of these lines completes alice, so the search is still open when x[MOUNTS]
             // follows. Joined to the x, the header is in the first token and opens its section;
             // after a blank, as in "other [MOUNTS]", it would be data.
             return lines;
         }() + "x[MOUNTS]\n//s/a m\n",
         have_mount, {{"//s/a", "/home/alice/m"}}, ""},
        {"other users' and NUL-led lines, then the user after a blank",
         "[USERS]\nbob pw\n  bob pw\n\0alice pw\n alice\taa\n"s, have_user, {}, "aa"},
        {"other users' lines, then the user after a tab", "[USERS]\nbob pw\n\talice aa\n", have_user,
         {}, "aa"},
        // fstab's escapes in a share and a mount name, and only those two.
        {"\\040 in a share and a mount name stands for a blank",
         "[MOUNTS]\n//fs01/Project\\040Files Project\\040Files\n//fs01/a\\040\\040b \\040\n", have_mount,
         {{"//fs01/Project Files", "/home/alice/Project Files"}, {"//fs01/a  b", "/home/alice/ "}}, ""},
        {"\\011 stands for a tab", "[MOUNTS]\n//s/a\\011b t\\011ab\n", have_mount,
         {{"//s/a\tb", "/home/alice/t\tab"}}, ""},
        {"a backslash before anything else stays itself",
         "[MOUNTS]\n\\\\srv\\share m\n\\\\srv\\x\\041\\40\\0400\\00400\\ a\\057b\n\\\\\\040srv\\s n\\\\\n",
         have_mount,
         {{"\\\\srv\\share", "/home/alice/m"},
          {"\\\\srv\\x\\041\\40 0\\00400\\", "/home/alice/a\\057b"},
          {"\\\\ srv\\s", "/home/alice/n\\\\"}},
         ""},
        {"escapes in a [MOUNTS-USER] share, before the user name", "[MOUNTS-USER]\n//srv/home\\040dirs/ h\n",
         have_mount, {{"//srv/home dirs/alice", "/home/alice/h"}}, ""},
        {"an escaped slash is no escape, and a name that decodes to a blank is one component",
         "[MOUNTS]\n//s/a \\057\n//s/b .\\040\n", have_mount,
         {{"//s/a", "/home/alice/\\057"}, {"//s/b", "/home/alice/. "}}, ""},
        {"escapes in the [USERS] section are the password's own", "[USERS]\nalice p\\040w\n", have_user, {},
         "p\\040w"},
        {"a header cut by the piece boundary is not recognised",
         pad(1020, ' ') + "[MOUNTS]\n//s/a m\n", 0, {}, ""},
    };
}

