// SPDX-License-Identifier: MIT
// The pitfall rules on small texts, through the reader's own line reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crd/check_rules.hpp"

namespace {

// Everything one reading of a text gives. The rules member carries state from line to line, so the
// same object must see every line in order and then go to check_end; a fresh outcome is needed for
// each text, or the findings of one would run into the next.
struct outcome {
    std::vector<diagnostic> diagnostics;
    std::vector<long> hidden_lines;  // lines whose second token must not be shown
    found_flags found;
    check_rules rules;
};

// The reader calls this for its line reports, with the outcome that the observer was given as
// context. Each verdict's diagnostics are appended, so they keep the order in which the lines were
// read.
void on_line(void* context, const crd_line& l)
{
    auto* o = static_cast<outcome*>(context);
    line_verdict v = check_line(o->rules, l);
    o->diagnostics.insert(o->diagnostics.end(), v.diagnostics.begin(), v.diagnostics.end());
    // A line with an empty second token has nothing to hide and is not recorded, whatever the
    // verdict says.
    if (v.second_hidden && l.second.size > 0)
        o->hidden_lines.push_back(l.line_number);
}

// user "": the whole file.
outcome diagnose(const std::string& text, const std::string& user = "alice", const std::string& file = "FILE")
{
    // The user and the file name go into the rules before the reading starts, because on_line
    // already judges the first line with them. The name is only text for the suggested commands:
    // what is read comes from memory.
    outcome o;
    o.rules.user = user;
    o.rules.file = file;
    // Only a pointer and a size: the text, and m itself, must stay alive until read_crd_file has
    // returned.
    crd_memory m{text.data(), text.size()};
    crd_source source = crd_source_from_memory(&m);
    crd_observer observer{nullptr, on_line, &o};
    mount_table table;
    user_credentials credentials;
    // The table and the credentials are there because the reader fills them; the tests look only
    // at the flags it returns and at what on_line collected.
    o.found = read_crd_file(source, user.c_str(), table, credentials, &observer);
    // Some findings need the whole file, such as how many lines end in a carriage return, so this
    // must follow the reading. They are appended last, even when they name an early line: the list
    // is not sorted by line number.
    for (const diagnostic& d : check_end(o.rules))
        o.diagnostics.push_back(d);
    return o;
}

// One line for each diagnostic, as "5: text | note". An empty string therefore means no
// diagnostics at all, and a search in the result covers the notes as well as the texts.
std::string listed(const std::vector<diagnostic>& ds)
{
    std::string s;
    for (const diagnostic& d : ds)
        s += std::to_string(d.line) + ": " + d.text + " | " + d.note + "\n";
    return s;
}

std::string complete(const std::string& mounts, const std::string& users = "alice pw\n")
{
    return "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n" + mounts + "[USERS]\n" + users;
}

TEST(check_rules, each_pitfall_on_its_line_with_how_to_fix_it)
{
    const struct {
        const char* name;
        // Some literals are split in two after an escape such as \x8b or \xa0: the next letter,
        // "E" or "A", is a hexadecimal digit and would otherwise be taken into the escape. The cut
        // list is measured too: "//srv/b n -o " has 13 characters, and 1010 more fill the line to
        // exactly 1023.
        std::string file;
        std::string user;
        long line;
        std::string text;  // a part of the warning
        // An empty part matches whatever the note is, since a search for "" succeeds at once;
        // those cases check the line and the text only.
        std::string note;  // a part of its note
    } cases[] = {
        {"comment read as an entry", complete("# department shares\n"), "alice", 5,
         "line beginning with \"#\" is no comment: it is read as a mount line", "no comments"},
        {"comment read as a user", complete("", "; admins\nalice pw\n"), "alice", 6,
         "line beginning with \";\" is no comment: it is read as a user's line", "remove the line"},
        {"comment holding a header", "# [MOUNTS] follow\n//s/a m\n", "alice", 1,
         "line beginning with \"#\" is no comment: its header text opens [MOUNTS]", "no comments"},
        {"comment taken as the mount command", "[MOUNT-CMD]\n# the helper\nmount.cifs\n", "alice", 2,
         "line beginning with \"#\" is no comment: it is taken as the mount command entry", "no comments"},
        {"password with blanks", complete("", "bob correct horse battery\nalice pw\n"), "alice", 6,
         "[USERS] line of bob holds more than two tokens: only the first word after the name is the password",
         "cannot hold a blank"},
        {"the named user's later line", complete("", "alice pw\nalice NewPassw0rd\n"), "alice", 7,
         "later line of user alice is never read: tarvik takes line 6", "one line per user"},
        {"the named user in a later [USERS] section", complete("", "alice pw\n[USERS]\nalice pw2\n"), "alice", 8,
         "line of user alice in a later [USERS] section replaces line 6: tarvik takes this one", "one line per user"},
        {"a user listed twice, whole file", complete("", "alice pw\nbob x\nalice y\n"), "", 8,
         "user alice is listed again (first on line 6)", "one line per user"},
        {"[USER]", complete("[USER]\n"), "alice", 5, "\"[USER]\" is not a header (misspelt): did you mean [USERS]?",
         "[USERS]"},
        {"[MOUNT]", "[MOUNT]\n//srv/a m\n", "alice", 1, "\"[MOUNT]\" is not a header (misspelt): did you mean [MOUNTS]?",
         "only as written"},
        {"[MOUNTS-USERS]", complete("[MOUNTS-USERS]\n//srv/h/ h\n"), "alice", 5,
         "\"[MOUNTS-USERS]\" is not a header (misspelt): did you mean [MOUNTS-USER]?", "[MOUNTS-USER]"},
        {"[MOUNTCMD]", "[MOUNTCMD]\nx\n", "alice", 1,
         "\"[MOUNTCMD]\" is not a header (misspelt): did you mean [MOUNT-CMD]?", "[MOUNT-CMD]"},
        {"[ USERS ]", "[ USERS ]\nalice pw\n", "alice", 1,
         "\"[ USERS ]\" is not a header (blanks inside the brackets): did you mean [USERS]?", "[USERS]"},
        {"[US<zero-width space>ERS]", complete("[US\xe2\x80\x8b" "ERS]\n"), "alice", 5,
         "\"[US\\xe2\\x80\\x8bERS]\" is not a header (invisible or non-ASCII characters inside the brackets): did "
         "you mean [USERS]?",
         "[USERS]"},
        {"[Users]", complete("[Users]\n"), "alice", 5,
         "\"[Users]\" is not a header (written in another case): did you mean [USERS]?", "[USERS]"},
        {"[MOUNTS without its bracket", complete("[MOUNTS\n"), "alice", 5,
         "\"[MOUNTS\" is not a header (a bracket missing): did you mean [MOUNTS]?", "[MOUNTS]"},
        {"USERS] without its bracket", "USERS]\nalice pw\n", "alice", 1,
         "\"USERS]\" is not a header (a bracket missing): did you mean [USERS]?", "[USERS]"},
        {"USERS without brackets", complete("USERS\nalice pw\n"), "alice", 5,
         "\"USERS\" is not a header (brackets missing): did you mean [USERS]?", "[USERS]"},
        {"byte order mark", "\xef\xbb\xbf[MOUNT-CMD]\nx\n", "alice", 1,
         "the file begins with a UTF-8 byte order mark (bytes EF BB BF)", "sed -i '1s/^\\xEF\\xBB\\xBF//' 'FILE'"},
        {"carriage returns", "[MOUNT-CMD]\nx\r\n[MOUNTS]\r\n//s/a m\r\n", "alice", 2,
         "3 lines end in a carriage return (CR LF line ends)", "sed -i 's/\\r$//' 'FILE'"},
        {"share with a comma", complete("//srv/a,uid=0 n\n"), "alice", 5, "share holds a comma: tarvik skips it", ""},
        {"share with a control character", complete("//srv/\x1b[2J n\n"), "alice", 5,
         "share holds a control character: tarvik skips it", ""},
        {"mount name with a terminal escape", complete("//srv/a n\033]0;x\n"), "alice", 5,
         "mount name holds a control character: tarvik skips it", ""},
        {"share beginning with a dash", complete("-oro n\n"), "alice", 5, "share begins with \"-\": tarvik skips it",
         ""},
        {"user name and password joined by a colon", complete("", "alice:Al1ce-Secret\n"), "", 6,
         "[USERS] line of one token holds a character that is neither a letter nor a digit", "separate"},
        {"joined by a no-break space", complete("", "alice\xc2\xa0" "Al1ce-Secret\n"), "alice", 6,
         "[USERS] line of one token holds a character that is neither a letter nor a digit", "by a blank"},
        {"the user's line read as a mount line", complete("//srv/b n [USERS]\nalice pw\n"), "alice", 6,
         "line of user alice is read as a mount line of [MOUNTS]", "(hidden)"},
        {"header after the first token", complete("//srv/b n [USERS]\nalice pw\n"), "alice", 5,
         "header text [USERS] after the first token is not recognised inside a section", "alone on its own line"},
        {"a [USERS] header missing: no CIFS share", "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[LOGINS]\nbob pw\n", "",
         6, "share does not begin with \"//\" or \"\\\\\": it is no CIFS share, perhaps a user's line read as a mount "
            "line of [MOUNTS]",
         "its mount name is shown as (hidden)"},
        {"options on a mount line", complete("//srv/b n -o seal\n"), "alice", 5,
         "options \"seal\" count for this entry: older versions of tarvik ignored this text",
         "an older tarvik mounts without them"},
        {"a refused option is named", complete("//srv/b n -o seal,uid=0\n"), "alice", 5,
         "option \"uid\" is not allowed: tarvik skips this entry", ""},
        {"a refused file-wide option", "[MOUNT-CMD]\nx -o nosuid\n", "alice", 2,
         "option \"nosuid\" is not allowed: tarvik skips every entry of the file", ""},
        {"an option of the administrator's file only", complete("//srv/b n -o hard\n"), "", 5,
         "option \"hard\" is allowed only in the administrator's crd-file: tarvik skips this entry",
         "only the configured crd-file and those in the configured directory may give it"},
        {"SMB 1", complete("//srv/b n -o vers=1.0\n"), "alice", 5,
         "vers=1.0 mounts with SMB 1, which is insecure and deprecated", "vers=3.0 or later"},
        {"-o without a list", complete("//srv/b n -o\n"), "alice", 5, "\"-o\" without a list gives no options",
         "-o vers=3.0"},
        {"two -o pairs", complete("//srv/b n -o seal -o nobrl\n"), "alice", 5, "text after the option list is ignored",
         "one list"},
        {"a cut list", complete("//srv/b n -o " + std::string(1023 - 13, 's') + "\n"), "alice", 5,
         "option list cut by a line longer than 1023 characters or a NUL: tarvik skips this entry", "shorten"},
        {"a second [MOUNT-CMD] line with options", "[MOUNT-CMD]\nx -o seal\n[MOUNT-CMD]\nx -o nobrl\n", "alice", 4,
         "options of this [MOUNT-CMD] line replace those of line 2", "one [MOUNT-CMD] line"},
        {"a password of 64 to 255 bytes", complete("", "alice " + std::string(64, 'p') + "\nalice short\n"), "", 6,
         "password of 64 bytes: older versions of tarvik accepted at most 63 and passed this line over",
         "an older tarvik takes a later line of alice instead"},
        {"a user with two complete lines", complete("", "alice " + std::string(200, 'p') + "\nalice short\n"),
         "alice", 7, "later line of user alice is never read: tarvik takes line 6", "one line per user"},
        {"options on the [MOUNT-CMD] line", "[MOUNT-CMD]\nmount.cifs -o vers=3.0,domain=EXAMPLE\n", "alice", 2,
         "options \"vers=3.0,domain=EXAMPLE\" count for every entry of the file: older versions of tarvik ignored "
         "this text",
         "an older tarvik mounts without them"},
        {"other text on the [MOUNT-CMD] line", "[MOUNT-CMD]\nmount.cifs -overs=3.0\n", "alice", 2,
         "[MOUNT-CMD] line's text after its first token is ignored: tarvik takes options from this line only as "
         "\"-o LIST\" right after the first token",
         "remove the rest of the line"},
        {"password with a comma", complete("", "alice pa,ss\n"), "alice", 6, "password with a comma is not accepted",
         "tarvik passes this line over: alice is not found unless a later line of theirs has an acceptable "
         "password"},
        {"header joined", complete("x[MOUNTS-USER]\n//srv/h/ h\n"), "alice", 5,
         "header text [MOUNTS-USER] joined to other characters is recognised all the same", "alone"},
        {"an escaped blank in a share", complete("//fs01/Project\\040Files p\n"), "alice", 5,
         "share holds \"\\040\" or \"\\011\", now read as a blank or a tab: older versions of tarvik read the "
         "four characters as written",
         "an older tarvik mounts another share"},
        {"escaped blanks in a share and a mount name", complete("//fs01/Project\\040Files Project\\040Files\n"),
         "alice", 5, "share and mount name hold \"\\040\"", "or on another directory"},
        {"an escaped tab in a mount name", complete("//fs01/p p\\011q\n"), "alice", 5,
         "mount name holds a control character: tarvik skips it", ""},
        {"an escaped tab in a share", complete("//fs01/p\\011q p\n"), "alice", 5,
         "share holds a control character: tarvik skips it", ""},
        {"a raw blank in a group's name", complete("//srv/b n -o vers=3.0,x-tarvik.groups=scanner users\n"),
         "alice", 5,
         "text follows option \"x-tarvik.groups\": a blank ends the list; in a name it is written \\040: tarvik "
         "skips this entry",
         "write a blank in a name as \\040: x-tarvik.groups=Domain\\040Users"},
        {"a raw blank in the file-wide users", "[MOUNT-CMD]\nx -o x-tarvik.users=bob smith\n", "alice", 2,
         "text follows option \"x-tarvik.users\": a blank ends the list; in a name it is written \\040: tarvik "
         "skips every entry of the file",
         "\\040"},
        {"an escaped blank in a group's name", complete("//srv/b n -o x-tarvik.groups=Domain\\040Users\n"), "alice",
         5,
         "names of x-tarvik.groups= hold \"\\040\" or \"\\011\", now read as a blank or a tab: older versions of "
         "tarvik read the four characters as written",
         "for other users or groups"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome o = diagnose(c.file, c.user);
        bool found = false;
        for (const diagnostic& d : o.diagnostics) {
            // Line, text and note must all match in the same diagnostic. Others beside it are
            // allowed here; that nothing superfluous is said is left to the tests that count the
            // diagnostics or expect none.
            if (d.line == c.line && d.text.find(c.text) != std::string::npos && d.note.find(c.note) != std::string::npos)
                found = true;
        }
        EXPECT_TRUE(found) << listed(o.diagnostics);
    }
}

// A mount line that is no CIFS share may be a user's line whose [USERS]
// header was lost: its second token is a password.
TEST(check_rules, hides_the_mount_name_of_what_is_no_cifs_share)
{
    const struct {
        const char* name;
        std::string file;
        std::vector<long> hidden;
    } cases[] = {
        {"[LOGINS]", complete("[LOGINS]\nalice pw\nbob Bob-S3cret\n"), {6, 7}},
        {"[PASSWORDS]", complete("[PASSWORDS]\nbob Bob-S3cret\n"), {6}},
        {"header deleted", complete("bob Bob-S3cret\n//srv/b n\n"), {5}},
        {"a zero-width space in the header", complete("[US\xe2\x80\x8b" "ERS]\nbob Bob-S3cret\n"), {6}},
        {"[MOUNTS-USER] too", "[MOUNTS-USER]\n//srv/h/ h\nbob:x Bob-S3cret\n", {3}},
        {"a share of backslashes is one", complete("\\\\srv\\b n\n"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What is hidden must not depend on whose lines are asked for: the same list is expected
        // for the whole file and for one named user. The comparison is exact, so a line hidden
        // without need fails as well.
        for (const char* user : {"", "alice"}) {
            outcome o = diagnose(c.file, user);
            EXPECT_EQ(o.hidden_lines, c.hidden) << listed(o.diagnostics);
        }
    }
}

// The escape warning tells something of the mount name: never of one that
// may be a password.
TEST(check_rules, tells_no_escape_of_a_mount_name_that_may_be_a_password)
{
    outcome o = diagnose(complete("bob Bob\\040S3cret\n"));
    EXPECT_EQ(o.hidden_lines, (std::vector<long>{5}));
    // Searched without the backslash, so that the escape is found in whatever form it might be
    // shown, in a text or in a note.
    EXPECT_EQ(listed(o.diagnostics).find("040"), std::string::npos) << listed(o.diagnostics);
}

TEST(check_rules, fix_commands_keep_a_hostile_file_name_a_name)
{
    // Whoever wrote the file chose its name; the administrator may paste
    // the suggested command into a root shell.
    outcome o = diagnose("[MOUNT-CMD]\r\nx\r\n", "alice", "/tmp/$(id)'x.crd");
    bool found = false;
    // Inside single quotes a shell expands nothing, so "$(id)" stays text. The name's own quote
    // cannot be escaped there: it closes the string, is added as \' and opens the string again,
    // which gives the '\'' in the middle. The whole note is compared, as one wrong character would
    // change the command.
    for (const diagnostic& d : o.diagnostics)
        found |= d.note == "remove them with: sed -i 's/\\r$//' '/tmp/$(id)'\\''x.crd'";
    EXPECT_TRUE(found) << listed(o.diagnostics);
    // The real name, never its escaped form: a pasted command must name
    // the very file, and the terminal must not act on it.
    o = diagnose("[MOUNT-CMD]\r\nx\r\n", "alice", "/tmp/a\x1b[2Jb");
    found = false;
    // A name with a control character is quoted as $'...', where the shell turns \x1b back into
    // the real byte. The command thus names the very file, while the terminal is shown only
    // printable characters.
    for (const diagnostic& d : o.diagnostics)
        found |= d.note == "remove them with: sed -i 's/\\r$//' $'/tmp/a\\x1b[2Jb'";
    EXPECT_TRUE(found) << listed(o.diagnostics);
}

TEST(check_rules, clean_files_and_look_alikes_give_no_warning)
{
    // Each text comes close to a pitfall without being one. Of the backslash cases, \041, \40,
    // \0041 and \057 are all left alone, since only \040 and \011 are read as a blank and a tab.
    // "[backup]" has brackets but is too unlike any header to be taken for a misspelt one.
    const struct {
        const char* name;
        std::string file;
        std::string user;
    } cases[] = {
        {"complete", complete("[MOUNTS-USER]\n//srv/homes/ home\n"), "alice"},
        {"complete, whole file", complete("", "alice pw\nbob pw2\n"), ""},
        {"a bracketed mount name far from any header", complete("//srv/b [backup]\n"), "alice"},
        {"a hash inside a share", complete("//srv/a#1 n\n"), "alice"},
        {"a lone hash token in [MOUNTS] adds nothing", complete("#\n"), "alice"},
        {"other users' lines after the user's", complete("", "alice pw\nbob pw2\n"), "alice"},
        {"a user name with a dot and a dash", complete("", "alice pw\nj.doe-2\n"), "alice"},
        {"a mount command like a header word", "[MOUNT-CMD]\nmount\n[MOUNTS]\n//s/a m\n[USERS]\nalice pw\n", "alice"},
        {"a user named like a header", complete("", "users\nalice pw\n"), ""},
        {"a mount line of two header-like words", complete("//srv/users mounts\n"), "alice"},
        {"a share written with backslashes", complete("\\\\srv\\b n\n"), "alice"},
        {"backslashes before other digits", complete("\\\\srv\\041\\40\\0041 n\\057\n"), "alice"},
        {"a [MOUNT-CMD] line of one token", "[MOUNT-CMD]\n/sbin/mount.cifs\n[MOUNTS]\n//s/a m\n[USERS]\nalice pw\n", "alice"},
        // The next header ends the section: it is no user's line.
        {"headers after [USERS], whole file", "[USERS]\nalice pw\nbob pw\n[MOUNTS]\n//s/a m\n[MOUNT-CMD]\nx\n"
                                              "[USERS]\ncarol pw\n[MOUNTS-USER]\n//s/h/ h\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome o = diagnose(c.file, c.user);
        // Compared as text, so that a failure prints the unwanted warnings themselves instead of a
        // count.
        EXPECT_EQ(listed(o.diagnostics), "");
    }
}

TEST(check_rules, the_three_misleading_cases_read_right)
{
    // One warning for the near miss, not two about missing brackets.
    outcome o = diagnose(complete("[MOUNTS-USERS]\n//srv/h/ h\n"));
    // An assertion that ends the test, because the next line reads the first element, which an
    // empty list does not have.
    ASSERT_EQ(o.diagnostics.size(), 1u) << listed(o.diagnostics);
    EXPECT_NE(o.diagnostics[0].text.find("did you mean [MOUNTS-USER]?"), std::string::npos);

    // A byte order mark is named as such, not as "joined".
    o = diagnose("\xef\xbb\xbf" + complete(""));
    ASSERT_EQ(o.diagnostics.size(), 1u) << listed(o.diagnostics);
    EXPECT_NE(o.diagnostics[0].text.find("byte order mark"), std::string::npos);

    // One warning for every carriage return of the file, at the first.
    std::string crlf = "\n";
    for (char c : complete("//srv/b n\n", "alice pw\n")) {
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    o = diagnose(crlf);
    ASSERT_EQ(o.diagnostics.size(), 1u) << listed(o.diagnostics);
    EXPECT_EQ(o.diagnostics[0].line, 2);
    EXPECT_NE(o.diagnostics[0].text.find("7 lines end in a carriage return"), std::string::npos);
}

TEST(check_rules, second_tokens_are_hidden_where_they_may_be_passwords)
{
    const struct {
        const char* name;
        std::string file;
        std::string user;
        std::vector<long> hidden;
    } cases[] = {
        {"the named user's line read as a mount line", complete("//srv/b n [USERS]\nalice pw\n"), "alice", {6}},
        {"after a swallowed [USERS], every line to the next header",
         complete("//srv/b n [USERS]\nbob pw\nalice pw\n[USERS]\ncarol x\n"), "", {6, 7}},
        {"after a near miss of [USERS]", "[MOUNTS]\n//s/a m\n[Users]\nalice A1\nbob B2\n[MOUNTS]\n//s/b n\n", "alice",
         {4, 5}},
        {"after USERS without brackets", "[MOUNTS]\n//s/a m\nUsers\nalice A1\n", "alice", {4}},
        {"not after a near miss of another header", "[MOUNTS]\n//s/a m\n[Mounts]\n//s/b n\n", "alice", {}},
        {"not in a clean file", complete("//srv/b n\n"), "alice", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diagnose(c.file, c.user).hidden_lines, c.hidden);
    }
}

TEST(check_rules, no_diagnostic_holds_a_password)
{
    // Each password holds the word "Secret", so one search finds a leak from whichever line it
    // came. The texts are chosen to set off warnings about the password itself: blanks, a comma,
    // header text inside it, and one of 77 bytes (70 and the 7 of "Secret9"), which falls in the
    // range that is reported by its length.
    const std::string files[] = {
        complete("", "bob Secret1 horse battery\nalice Secret2\nalice Secret3\n"),
        complete("", "alice:Secret4\nbob\xc2\xa0Secret5\n"),
        complete("", "alice Secret6[USER]\nbob Secret7[USERS]\n"),
        complete("", "alice [MOUNTS]Secret\nbob Secret[MOUNTS-USER]\n"),
        complete("", "alice Pass,Secret8\nalice " + std::string(70, 'S') + "Secret9\n"),
        complete("", "alice Secret10\r\n#bob Secret11\n"),
    };
    for (const std::string& file : files) {
        // The named user changes how lines are read, such as which one is the user's own and which
        // come after it, so each text is tried with either user and as a whole file.
        for (const char* user : {"alice", "bob", ""}) {
            std::string all = listed(diagnose(file, user).diagnostics);
            EXPECT_EQ(all.find("Secret"), std::string::npos) << all;
            // Nor that a password holds a header's text, where the line is
            // read as a [USERS] line (after the user's, it is outside and
            // the header is recognised).
            if (*user == '\0') {
                EXPECT_EQ(all.find("header text"), std::string::npos) << all;
            }
        }
    }
}

// The name is shown up to the first character that cannot be part of one, and "(...)" stands for
// all the rest: "alice:Secret" stops at the colon. With an escape character in front nothing of
// the token is shown, so neither a joined password nor a terminal sequence gets out.
TEST(check_rules, user_names_are_shown_only_as_far_as_they_can_be_names)
{
    const struct {
        std::string token;
        std::string shown;
    } cases[] = {
        {"alice", "alice"},
        {"j.doe-2@corp$", "j.doe-2@corp$"},
        {"alice:Secret", "alice(...)"},
        {"alice\xc2\xa0Secret", "alice(...)"},
        {"\x1b]0;x", "(...)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_user_name(crd_text{c.token.data(), c.token.size()}), c.shown);
}

TEST(check_rules, whole_file_says_what_no_user_could_do_without)
{
    // The parts are joined with "; " in a fixed order: command, mount line, user. A line that is
    // there may still not count: "//s/a" has no mount name, "alice" has no password, and the one
    // in "bob a,b" holds a comma.
    const struct {
        std::string file;
        std::string missing;
    } cases[] = {
        {"", "no [MOUNT-CMD] line with a token; no usable mount line; no [USERS] line with an acceptable password"},
        {"[MOUNTS]\n//s/a m\n[USERS]\nalice pw\n", "no [MOUNT-CMD] line with a token"},
        {"[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a\n[USERS]\nalice pw\n", "no usable mount line"},
        {"[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a m\n[USERS]\nalice\nbob a,b\n", "no [USERS] line with an acceptable password"},
        {complete(""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Read with no user named, so that the flags and the rules speak of all users' lines and
        // not of one person's.
        outcome o = diagnose(c.file, "");
        EXPECT_EQ(missing_for_everyone(o.found, o.rules), c.missing);
    }
}

// Counts the single-character changes between two words: "USER" needs one letter more, "MOUNTCMD"
// one dash, and an empty word all five letters of "USERS". For "BACKUP" and "MOUNTS" only a
// distance above 2 is required, enough to tell an unrelated word from a misspelling.
TEST(check_rules, edit_distance)
{
    EXPECT_EQ(edit_distance("USER", "USERS"), 1u);
    EXPECT_EQ(edit_distance("MOUNTCMD", "MOUNT-CMD"), 1u);
    EXPECT_GT(edit_distance("BACKUP", "MOUNTS"), 2u);
    EXPECT_EQ(edit_distance("", "USERS"), 5u);
    EXPECT_EQ(edit_distance("USERS", "USERS"), 0u);
}

// "//fs01/Project Files projects" mounts //fs01/Project on Files; the rest
// of the line is passed over in silence, unless it is an -o list.
TEST(check_rules, text_after_the_mount_name_is_named_with_what_the_line_mounts)
{
    const std::string warning = "text after the mount name is ignored: the line mounts ";
    const struct {
        const char* name;
        std::string file;
        std::string user;
        // The second token is always the mount name, whatever it looks like: in "//srv/b -o seal"
        // it is "-o", and "seal" is the text left over. An option list counts only as a separate
        // "-o" after the mount name, so the glued "-oro" is left over too.
        std::string expected;  // the rest of the warning on line 5; "": none about the mount name
    } cases[] = {
        {"a blank in the share", complete("//fs01/Project Files projects\n"), "alice", "//fs01/Project on \"Files\""},
        {"whole file", complete("//fs01/Project Files projects\n"), "", "//fs01/Project on \"Files\""},
        {"a note after the mount name", complete("//srv/b n old share\n"), "alice", "//srv/b on \"n\""},
        {"a glued -o is no option list", complete("//srv/b n -oro\n"), "alice", "//srv/b on \"n\""},
        {"the mount name forgotten", complete("//srv/b -o seal\n"), "alice", "//srv/b on \"-o\""},
        {"shown escaped", complete("//srv/b n\x1b[2J x\n"), "alice", "//srv/b on \"n\\x1b[2J\""},
        {"an -o list", complete("//srv/b n -o seal\n"), "alice", ""},
        {"an -o list and more: its own warning", complete("//srv/b n -o seal x\n"), "alice", ""},
        {"a carriage return is no text", complete("//srv/b n \r\n"), "alice", ""},
        {"two tokens", complete("//srv/b n\n"), "alice", ""},
        // A user's line read as a mount line: its second token is a
        // password, and nothing more of it is shown.
        {"no CIFS share", complete("[LOGINS]\nbob Bob-S3cret more\n"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome o = diagnose(c.file, c.user);
        std::string found;
        for (const diagnostic& d : o.diagnostics) {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the text begins with these words. Warnings of other kinds on the same file
            // are passed over.
            if (d.text.rfind("text after the mount name", 0) == 0) {
                // Still empty when the first match is stored; a second warning of this kind for
                // the same file fails here.
                EXPECT_EQ(found, "") << "twice";
                found = d.text;
                EXPECT_EQ(d.line, 5);
                EXPECT_EQ(d.note, "a blank in a share or mount name is written \\040 (//server/Project\\040Files); "
                                  "options go only in \"-o LIST\" right after the mount name");
                // Not marked as a difference between versions, so the flag must be off even though
                // the text tells how a line is read.
                EXPECT_FALSE(d.older_versions);
            }
        }
        // For a case that expects nothing, found must have stayed empty; otherwise the whole text
        // has to match, with the mount name escaped and in quotes.
        EXPECT_EQ(found, c.expected.empty() ? "" : warning + c.expected) << listed(o.diagnostics);
    }
    outcome o = diagnose("[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[MOUNTS-USER]\n//srv/homes/ home x\n");
    bool found = false;
    for (const diagnostic& d : o.diagnostics)
        found |= d.line == 6 && d.text == warning + "//srv/homes/ followed by the user name on \"home\"";
    EXPECT_TRUE(found) << listed(o.diagnostics);
}

// tarvik's parser stops at the first refused item; the administrator who
// fixes the list is told every one, each with what it costs.
TEST(check_rules, every_refused_item_of_a_list_is_named)
{
    // Five items, each refused for itself: the option names exec, username and hard, and the
    // values given to vers and sec.
    outcome o = diagnose(complete("//srv/b n -o exec,vers=3.11,username=svc_scan,hard,sec=lanman\n"));
    std::vector<std::string> named;
    for (const diagnostic& d : o.diagnostics) {
        // Keeps the part of the text that names the option. The search for a blank starts at
        // position 8, behind the blank in 'option "' itself, so 'option "exec" is not allowed' is
        // cut after its closing quote at 13 characters. The names are then compared in the order
        // of the list.
        if (d.line == 5 && d.text.find(": tarvik skips this entry") != std::string::npos)
            named.push_back(d.text.substr(0, d.text.find(' ', std::strlen("option \"")) ));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"option \"exec\"", "option \"vers\"", "option \"username\"",
                                               "option \"hard\"", "option \"sec\""}))
        << listed(o.diagnostics);
    // A draft read as the administrator's: hard is no longer refused.
    o = outcome{};
    // Set before the reading, as on_line judges each line with it. diagnose() starts from an
    // outcome of its own and cannot be given this flag, so its steps are repeated here, without
    // check_end: only what is said of single lines matters. The outcome was emptied first, or the
    // refusals found above would still be in it.
    o.rules.administrators = true;
    o.rules.user = "alice";
    o.rules.file = "FILE";
    // Kept in a named string because crd_memory only points at its bytes; a temporary would be
    // gone before the reading.
    std::string text = complete("//srv/b n -o hard,actimeo=5\n");
    crd_memory m{text.data(), text.size()};
    crd_observer observer{nullptr, on_line, &o};
    mount_table table;
    user_credentials credentials;
    read_crd_file(crd_source_from_memory(&m), "alice", table, credentials, &observer);
    for (const diagnostic& d : o.diagnostics)
        EXPECT_EQ(d.text.find("tarvik skips"), std::string::npos) << listed(o.diagnostics);
}

// What older versions read differently is marked, so that tarvik-check can
// keep it from counting against a new file; nothing else is.
TEST(check_rules, only_what_older_versions_read_differently_is_marked)
{
    outcome o = diagnose("[MOUNT-CMD]\nmount.cifs -o vers=3.0\n[MOUNTS]\n//srv/a m -o seal\n//srv/b n -o uid=0\n"
                         "[Users]\n[USERS]\nalice " + std::string(64, 'p') + "\nbob pa,ss\n", "");
    std::vector<long> marked, unmarked;
    for (const diagnostic& d : o.diagnostics) {
        // The wording and the flag must agree in both directions: a text that speaks of older
        // versions without the flag fails, and so does a flag on any other text.
        bool older = d.text.find("older versions") != std::string::npos;
        EXPECT_EQ(d.older_versions, older) << d.text;
        (d.older_versions ? marked : unmarked).push_back(d.line);
    }
    EXPECT_EQ(marked, (std::vector<long>{2, 4, 5, 8})) << listed(o.diagnostics);
    EXPECT_EQ(unmarked, (std::vector<long>{5, 6, 9})) << listed(o.diagnostics);
}

} // namespace
