// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crd/crd_file.hpp"
#include "crd/mount_options.hpp"
#include "plan/command.hpp"

namespace {

// Runs comma-separated option lists through the parser and compares the outcome with tables of
// expected results. A list goes into parse_option_list, which either fills an option_set, read
// back through joined_options, options_admit and names_groups, or fills an option_error with the
// fault and the option's name. The table tests go one level up: they merge a file-wide list with
// an entry's own list and check who wins. The last tests hold refused_items, which reports every
// refusal, against the parser, which reports the first. Sets and errors are tied to acceptance, so
// a set is read only after its list was accepted.
struct parsed_list {
    bool ok;
    // Empty for a refused list, but an accepted list can join to nothing too, for instance one
    // that holds only x-tarvik items. An empty string is therefore no sign of refusal, and ok has
    // to be compared as well.
    std::string joined;
    option_fault fault;
    std::string name;
};

// Each call starts with a fresh set and a fresh error, so no slot taken by one case can make the
// next one look named twice. The default for administrators applies the stricter rules, and a case
// that wants the wider ones has to say so.
parsed_list parse(const std::string& list, bool administrators = false)
{
    option_set set;
    option_error error;
    bool ok = parse_option_list(list, administrators, &set, &error);
    // joined_options runs only for an accepted list, so whatever a refused one left in the set is
    // never looked at.
    return parsed_list{ok, ok ? joined_options(set) : "", error.fault, error.name};
}

TEST(parse_option_list, the_allowed_options_pass_as_written)
{
    // The joined text must equal the input byte for byte, so the lists with several items are
    // already written in slot order. "dir_mode=0", "dir_mode=777" and "dir_mode=0777" each come
    // back as given, which shows that values are kept as text and not rewritten into one form of
    // the number. A new case in another order would be accepted and still fail here.
    const char* lists[] = {
        "vers=1.0", "vers=2.0", "vers=2.1", "vers=3", "vers=3.0", "vers=3.02", "vers=3.1.1", "vers=default",
        "domain=EXAMPLE", "domain=ad.example-1_x", "sec=ntlmssp", "sec=ntlmsspi", "seal", "file_mode=0644",
        "dir_mode=0", "dir_mode=777", "dir_mode=0777", "cache=strict", "cache=none", "cache=loose", "noserverino",
        "nobrl", "mfsymlinks", "nounix", "soft",
        // What only takes rights away or tunes the mount.
        "ro", "rw", "noexec", "serverino", "mapposix", "nomapposix", "nocase", "port=139", "port=445",
        "rsize=4096", "rsize=1048576", "rsize=8388608", "wsize=4096", "wsize=65536", "wsize=8388608",
        "ro,noexec,nocase,port=445", "vers=3.0,rw,rsize=4194304,wsize=4194304",
    };
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        parsed_list p = parse(list);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.joined, list);
    }
    // 63 characters is the longest domain that passes. The table of refusals has the same value
    // with 64.
    EXPECT_EQ(parse("domain=" + std::string(63, 'd')).ok, true);
}

TEST(parse_option_list, refuses_what_is_not_allowed_and_names_it)
{
    // The parser stops at its first refused item, so each list has one expected fault and name. In
    // "ro,rw" the first item takes the slot and the second is blamed, hence "rw". The size cases
    // stand on both sides of the limits: 4095 and 4097 are not multiples of 4096, and 8392704 is a
    // multiple but lies 4096 above the largest accepted size, 8388608. "wsize=00000004096" has an
    // acceptable number and is refused for how it is written.
    const struct {
        std::string list;
        option_fault fault;
        std::string name;
    } cases[] = {
        // Identities and secrets.
        {"user=bob", option_fault::not_allowed, "user"},
        {"username=bob", option_fault::not_allowed, "username"},
        {"pass=x", option_fault::not_allowed, "pass"},
        {"password=x", option_fault::not_allowed, "password"},
        {"password2=x", option_fault::not_allowed, "password2"},
        {"cred=/root/c", option_fault::not_allowed, "cred"},
        // What tarvik forces, and its opposites.
        {"uid=0", option_fault::not_allowed, "uid"},
        {"gid=0", option_fault::not_allowed, "gid"},
        {"forceuid", option_fault::not_allowed, "forceuid"},
        {"forcegid", option_fault::not_allowed, "forcegid"},
        {"cruid=0", option_fault::not_allowed, "cruid"},
        {"backupuid=0", option_fault::not_allowed, "backupuid"},
        {"backupgid=0", option_fault::not_allowed, "backupgid"},
        {"suid", option_fault::not_allowed, "suid"},
        {"setuids", option_fault::not_allowed, "setuids"},
        {"dev", option_fault::not_allowed, "dev"},
        {"exec", option_fault::not_allowed, "exec"},
        {"nosuid", option_fault::not_allowed, "nosuid"},
        {"multiuser", option_fault::not_allowed, "multiuser"},
        // The kernel reads nosetuids as setuids.
        {"nosetuids", option_fault::not_allowed, "nosetuids"},
        {"noexec,exec", option_fault::not_allowed, "exec"},
        {"mapchars", option_fault::not_allowed, "mapchars"},
        {"noperm", option_fault::not_allowed, "noperm"},
        {"prefixpath=/x", option_fault::not_allowed, "prefixpath"},
        // mount.cifs reads names in any case: only the exact name passes.
        {"UID=0", option_fault::not_allowed, "UID"},
        {"Vers=3.0", option_fault::not_allowed, "Vers"},
        {"ip=10.0.0.1", option_fault::not_allowed, "ip"},
        // No security at all, and the names mount.cifs reads in another case.
        {"sec=none", option_fault::bad_value, "sec"},
        {"sec=KRB5", option_fault::bad_value, "sec"},
        // Values not of the option's type; "=" inside a value.
        {"vers=3.0=x", option_fault::bad_value, "vers"},
        {"vers=4", option_fault::bad_value, "vers"},
        {"vers", option_fault::bad_value, "vers"},
        {"vers=", option_fault::bad_value, "vers"},
        {"domain=A=B", option_fault::bad_value, "domain"},
        {"domain=EX AMPLE", option_fault::bad_value, "domain"},
        {"domain=" + std::string(64, 'd'), option_fault::bad_value, "domain"},
        {"domain=", option_fault::bad_value, "domain"},
        {"file_mode=0778", option_fault::bad_value, "file_mode"},
        {"file_mode=01777", option_fault::bad_value, "file_mode"},
        {"dir_mode=1000", option_fault::bad_value, "dir_mode"},
        {"dir_mode=0x1ff", option_fault::bad_value, "dir_mode"},
        {"dir_mode=-1", option_fault::bad_value, "dir_mode"},
        {"cache=fast", option_fault::bad_value, "cache"},
        {"seal=1", option_fault::bad_value, "seal"},
        {"seal=", option_fault::bad_value, "seal"},
        {"ro=1", option_fault::bad_value, "ro"},
        {"noexec=", option_fault::bad_value, "noexec"},
        {"port=8445", option_fault::bad_value, "port"},
        {"port=0445", option_fault::bad_value, "port"},
        {"port=", option_fault::bad_value, "port"},
        {"rsize=0", option_fault::bad_value, "rsize"},
        {"rsize=4095", option_fault::bad_value, "rsize"},
        {"rsize=4097", option_fault::bad_value, "rsize"},
        {"rsize=8392704", option_fault::bad_value, "rsize"},
        {"wsize=16777216", option_fault::bad_value, "wsize"},
        {"wsize=0x1000", option_fault::bad_value, "wsize"},
        {"wsize=-4096", option_fault::bad_value, "wsize"},
        {"wsize=00000004096", option_fault::bad_value, "wsize"},
        // Empty items: the kernel would read ",," as a comma in a value,
        // and stop at an empty item, dropping what mount.cifs appends.
        {"", option_fault::empty_item, ""},
        {",", option_fault::empty_item, ""},
        {"vers=3.0,,seal", option_fault::empty_item, ""},
        {",seal", option_fault::empty_item, ""},
        {"seal,", option_fault::empty_item, ""},
        // One slot, named twice in one list.
        {"vers=3.0,vers=3.0", option_fault::named_twice, "vers"},
        {"vers=3.0,seal,vers=2.1", option_fault::named_twice, "vers"},
        {"sec=ntlmssp,sec=ntlmsspi", option_fault::named_twice, "sec"},
        {"ro,rw", option_fault::named_twice, "rw"},
        {"serverino,noserverino", option_fault::named_twice, "noserverino"},
        {"mapposix,nomapposix", option_fault::named_twice, "nomapposix"},
        // A comma inside a value splits it into an item of its own.
        {"domain=A,B", option_fault::not_allowed, "B"},
        // Administrator's only.
        {"hard", option_fault::administrators_only, "hard"},
        {"actimeo=1", option_fault::administrators_only, "actimeo"},
        {"echo_interval=60", option_fault::administrators_only, "echo_interval"},
        {"iocharset=utf8", option_fault::administrators_only, "iocharset"},
        {"closetimeo=1", option_fault::administrators_only, "closetimeo"},
        {"credentials=/etc/tarvik/scanner", option_fault::administrators_only, "credentials"},
        // Very long lists.
        {"domain=" + std::string(1000, 'd'), option_fault::bad_value, "domain"},
        {[] {
             // 200 times "seal," and a last "seal" make 201 items in 1004 characters, without an
             // empty item at the end. The second item already finds its slot taken, so the fault
             // is named_twice however long the rest is.
             std::string l;
             for (int i = 0; i < 200; ++i)
                 l += "seal,";
             return l + "seal";
         }(),
         option_fault::named_twice, "seal"},
        {"vers=3.0,domain=EX,sec=ntlmssp,seal,file_mode=0600,dir_mode=0700,cache=none,noserverino,nobrl,"
         "mfsymlinks,nounix,soft," + std::string(900, 'x'),
         option_fault::not_allowed, std::string(32, 'x') + "..."},
        // Names are shown escaped and shortened.
        {"\x1b[2J=1", option_fault::not_allowed, "\\x1b[2J"},
        {std::string(100, 'n'), option_fault::not_allowed, std::string(32, 'n') + "..."},
    };
    // The checks do not stop at the first failure, so one run shows every case that is off. The
    // trace adds the list itself, since the expected name alone would not tell similar cases
    // apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        parsed_list p = parse(c.list);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.fault, c.fault);
        EXPECT_EQ(p.name, c.name);
    }
}

TEST(parse_option_list, the_administrators_file_may_give_more)
{
    // Only acceptance is compared in this table. The number limits are inclusive: actimeo and
    // closetimeo run from 0 to 3600, echo_interval from 1 to 600. In a credentials path a
    // component is refused when it is exactly "." or "..", so "/etc/..x/..." passes while
    // "/etc/.." does not. The administrator's rights widen the list of options but do not lift the
    // ban on uid, nosetuids or multiuser.
    const struct {
        const char* list;
        bool ok;
    } cases[] = {
        {"hard", true},
        {"soft", true},
        {"hard,soft", false},  // one slot
        {"soft,hard", false},
        {"actimeo=0", true},
        {"actimeo=3600", true},
        {"actimeo=3601", false},
        {"actimeo=", false},
        {"actimeo=1e3", false},
        {"echo_interval=1", true},
        {"echo_interval=600", true},
        {"echo_interval=0", false},
        {"echo_interval=601", false},
        {"iocharset=utf8", true},
        {"iocharset=koi8-r", true},
        {"iocharset=../../x", false},
        {"iocharset=nls_foo", false},
        {"closetimeo=0", true},
        {"closetimeo=3600", true},
        {"closetimeo=3601", false},
        {"closetimeo=1.5", false},
        // A service account's file, by an absolute path that says what it
        // names.
        {"credentials=/etc/tarvik/scanner.cred", true},
        // "." and a trailing slash: the helper would open what a walk of
        // one name at a time refuses.
        {"credentials=/", false},
        {"credentials=/etc/./x", false},
        {"credentials=/etc/x/", false},
        {"credentials=/etc/x/.", false},
        {"credentials=/./etc/x", false},
        {"credentials=/etc/.x", true},
        {"credentials=etc/x", false},
        {"credentials=", false},
        {"credentials", false},
        {"credentials=/etc/../root/x", false},
        {"credentials=/etc/..", false},
        {"credentials=/etc/x\x1b[2J", false},
        {"credentials=/etc/..x/...", true},
        {"uid=0", false},
        {"nosetuids", false},
        {"sec=krb5", true},
        {"sec=krb5i", true},
        {"multiuser", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(parse(c.list, true).ok, c.ok);
    }
}

TEST(parse_option_list, writes_a_long_list_once_per_slot_in_slot_order)
{
    // Apart from "soft", the items are written in the reverse of the expected order, so text
    // copied through in input order could not pass. Twelve items go in and the same twelve come
    // out, which also shows that no slot overwrites another.
    parsed_list p = parse("nounix,mfsymlinks,nobrl,noserverino,cache=loose,dir_mode=0700,file_mode=0600,seal,"
                          "sec=ntlmssp,domain=EX,vers=3.1.1,soft");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.joined, "vers=3.1.1,domain=EX,sec=ntlmssp,seal,file_mode=0600,dir_mode=0700,cache=loose,noserverino,"
                        "nobrl,mfsymlinks,nounix,soft");
}

// Builds a table with one entry, with the states given apart from the texts. That lets a case pair
// the state cut with a text that would parse without error. Both lists are copied with strcpy,
// which checks no bounds, so each must fit its array together with the closing NUL.
mount_table table_with(option_state file_state, const char* file_list, option_state entry_state,
                       const char* entry_list)
{
    // One object serves every call, so it is cleared before it is filled; otherwise text or flags
    // of an earlier case would remain. The return makes a copy, so what a test changes in its own
    // table afterwards does not reach the next case.
    static mount_table table;
    table = mount_table{};
    table.count = 1;
    std::strcpy(table.entries[0].share, "//srv/a");
    std::strcpy(table.entries[0].mount_point, "/home/alice/m");
    table.entries[0].options_state = entry_state;
    std::strcpy(table.entries[0].options, entry_list);
    table.file_options_state = file_state;
    std::strcpy(table.file_options, file_list);
    return table;
}

TEST(entry_options, the_entrys_options_win_slot_by_slot)
{
    using s = option_state;
    // For "vers=3.0,domain=EX" with the entry's "domain=OTHER,seal", vers stays from the file, the
    // domain slot is overwritten and seal is added, which gives "vers=3.0,domain=OTHER,seal".
    // Options that share a slot replace each other across the two lists, as the file's hard and
    // the entry's soft do, although the same pair within one list is refused as named twice. Where
    // ok is false, the joined column is not used.
    const struct {
        s file;
        const char* file_list;
        s entry;
        const char* entry_list;
        bool administrators;
        bool ok;
        const char* joined;
    } cases[] = {
        {s::none, "", s::none, "", false, true, ""},
        {s::given, "vers=3.0,domain=EX", s::none, "", false, true, "vers=3.0,domain=EX"},
        {s::none, "", s::given, "seal", false, true, "seal"},
        {s::given, "vers=3.0,domain=EX", s::given, "domain=OTHER,seal", false, true, "vers=3.0,domain=OTHER,seal"},
        {s::given, "hard", s::given, "soft", true, true, "soft"},
        // An entry's rw replaces the file's ro; its serverino the file's
        // noserverino.
        {s::given, "ro,noexec", s::given, "rw", false, true, "rw,noexec"},
        {s::given, "noserverino,nomapposix", s::given, "serverino,mapposix", false, true, "serverino,mapposix"},
        {s::given, "rw", s::given, "ro", false, true, "ro"},
        // A refused option anywhere refuses the entry.
        {s::given, "vers=3.0", s::given, "uid=0", false, false, ""},
        {s::given, "uid=0", s::given, "vers=3.0", false, false, ""},
        {s::given, "hard", s::none, "", false, false, ""},
        // A cut list: "dir_mode=07" would still be valid octal.
        {s::cut, "dir_mode=07", s::none, "", false, false, ""},
        {s::none, "", s::cut, "", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file_list) + " | " + c.entry_list);
        mount_table t = table_with(c.file, c.file_list, c.entry, c.entry_list);
        // Filled beforehand so that the case without options proves something: success must write
        // the empty string, and a result left untouched would still read "stale".
        std::string joined = "stale";
        option_error error;
        EXPECT_EQ(entry_options(t, t.entries[0], c.administrators, &joined, &error), c.ok);
        // A refusal has to name some fault, but which one is left to the parser's own tests. The
        // joined text is not examined then, so callers can rely on it only after success.
        if (c.ok)
            EXPECT_EQ(joined, c.joined);
        else
            EXPECT_NE(error.fault, option_fault::none);
    }
}

// tarvik's own items: whom the entry is for, never passed to the helper.
TEST(options_admit, x_tarvik_users_and_groups_say_whom_an_entry_is_for)
{
    const std::vector<std::string> finance{"staff", "finance@ad.example"};
    // An empty vector means the groups were looked up and there are none, while a null pointer
    // means they were not looked up. Both keep the user out of an entry that names groups, and
    // neither matters to an entry that names none.
    const std::vector<std::string> none;
    const struct {
        const char* list;
        const char* user;
        const std::vector<std::string>* groups;
        bool admitted;
    } cases[] = {
        {"vers=3.0", "alice", nullptr, true},
        {"x-tarvik.users=alice", "alice", nullptr, true},
        {"x-tarvik.users=bob:alice:carol", "alice", nullptr, true},
        {"x-tarvik.users=bob:carol", "alice", &finance, false},
        // Names are matched whole and in their case.
        {"x-tarvik.users=alic:alicex:Alice", "alice", nullptr, false},
        {"x-tarvik.groups=finance@ad.example", "alice", &finance, true},
        {"x-tarvik.groups=hr:staff", "alice", &finance, true},
        {"x-tarvik.groups=finance", "alice", &finance, false},
        {"x-tarvik.groups=staff", "alice", &none, false},
        // Groups not looked up: for no one.
        {"x-tarvik.groups=staff", "alice", nullptr, false},
        // Both given: both must hold.
        {"x-tarvik.users=alice,x-tarvik.groups=staff", "alice", &finance, true},
        {"x-tarvik.users=alice,x-tarvik.groups=hr", "alice", &finance, false},
        {"x-tarvik.users=bob,x-tarvik.groups=staff", "alice", &finance, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        option_set set;
        option_error error;
        // Stops the test on a refusal, because the calls below judge a set that only an accepted
        // list fills properly.
        ASSERT_TRUE(parse_option_list(c.list, false, &set, &error));
        EXPECT_EQ(options_admit(set, c.user, c.groups), c.admitted);
        // names_groups depends on the list alone, so the expected value is read from the case's
        // text. It is true for a groups item even when no groups were passed or the user is not
        // admitted.
        EXPECT_EQ(names_groups(set), std::string(c.list).find("x-tarvik.groups=") != std::string::npos);
        EXPECT_EQ(joined_options(set).find("x-tarvik"), std::string::npos);
    }
    // An entry's own list replaces the file's; the other kind stays.
    mount_table t = table_with(option_state::given, "x-tarvik.users=bob,x-tarvik.groups=staff,seal", option_state::given,
                               "x-tarvik.users=alice");
    option_set set;
    option_error error;
    // The merged set holds users=alice from the entry, and groups=staff and seal from the file.
    // Alice is admitted with the finance groups, which contain staff, and refused with no groups
    // because the file's group condition still stands. Bob is refused although he is in staff: the
    // entry's users list replaced the one that named him and was not added to it.
    ASSERT_TRUE(entry_option_set(t, t.entries[0], false, &set, &error));
    EXPECT_EQ(joined_options(set), "seal");
    EXPECT_TRUE(options_admit(set, "alice", &finance));
    EXPECT_FALSE(options_admit(set, "alice", &none));
    EXPECT_FALSE(options_admit(set, "bob", &finance));

    // An empty name is refused at the start, at the end and between two colons alike. The prefix
    // must match exactly: "x-tarvik.user" and "X-tarvik.users" are unknown options, not misspelt
    // lists that would be skipped and leave the entry open to everyone.
    const struct {
        std::string list;
        option_fault fault;
    } refused[] = {
        {"x-tarvik.users", option_fault::bad_value},
        {"x-tarvik.users=", option_fault::bad_value},
        {"x-tarvik.users=:alice", option_fault::bad_value},
        {"x-tarvik.users=alice:", option_fault::bad_value},
        {"x-tarvik.users=alice::bob", option_fault::bad_value},
        {"x-tarvik.users=a=b", option_fault::bad_value},
        {"x-tarvik.groups=fin\x1b[2J", option_fault::bad_value},
        {"x-tarvik.groups=" + std::string(256, 'g'), option_fault::bad_value},
        {"x-tarvik.users=alice,x-tarvik.users=bob", option_fault::named_twice},
        {"x-tarvik.user=alice", option_fault::not_allowed},
        {"X-tarvik.users=alice", option_fault::not_allowed},
        {"x-systemd.automount", option_fault::not_allowed},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.list);
        // Parsed with the administrator's rights, so these refusals hold for both kinds of file.
        EXPECT_FALSE(parse_option_list(c.list, true, &set, &error));
        EXPECT_EQ(error.fault, c.fault);
    }
    // The limit of 255 bytes counts for each name and not for the whole list, which is longer
    // here. A backslash not followed by an octal code and bytes above ASCII, here the UTF-8 form
    // of an accented letter, are allowed in names.
    EXPECT_TRUE(parse_option_list("x-tarvik.groups=" + std::string(255, 'g') + ":Domain\\Users:d\xc3\xa9v", false,
                                  &set, &error));
}

// A blank ends a token, so a name with one is written as in a mount name;
// one written raw cuts the last name of the list, and refuses the entry
// rather than mounting it for the members of "Domain".
TEST(options_admit, names_with_a_blank_are_written_040)
{
    const std::vector<std::string> groups{"Domain Users", "scanner"};
    // The doubled backslash is C++ spelling: the parser sees \040, decodes it to a blank and then
    // compares whole names. "Domain" alone does not match "Domain Users", and "Domain\Users" keeps
    // its backslash and matches neither group.
    const struct {
        const char* list;
        const char* user;
        bool admitted;
    } cases[] = {
        {"x-tarvik.groups=Domain\\040Users", "alice", true},
        {"x-tarvik.groups=hr:Domain\\040Users:x", "alice", true},
        {"x-tarvik.groups=Domain", "alice", false},
        {"x-tarvik.groups=Domain\\Users", "alice", false},
        {"x-tarvik.users=bob\\040smith", "bob smith", true},
        {"x-tarvik.users=bob\\040smith", "bob", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        option_set set;
        option_error error;
        ASSERT_TRUE(parse_option_list(c.list, false, &set, &error));
        EXPECT_EQ(options_admit(set, c.user, &groups), c.admitted);
    }
    option_set set;
    option_error error;
    // A tab is a control character, decoded or not; a name of 255 bytes
    // counts its blanks as one byte each.
    EXPECT_FALSE(parse_option_list("x-tarvik.groups=a\\011b", false, &set, &error));
    EXPECT_EQ(error.fault, option_fault::bad_value);
    EXPECT_TRUE(parse_option_list("x-tarvik.groups=" + std::string(251, 'g') + "\\040", false, &set, &error));

    // Following text matters only when the list's last item is one of names, since only then can
    // it be the rest of a name. "x-tarvik.groups=scanner,seal" ends in seal, so the text after it
    // is harmless. In the third case the entry's own list has nothing after it, yet the entry is
    // refused because of the file-wide list.
    const struct {
        const char* name;
        const char* file_list;
        const char* entry_list;
        bool file_followed, entry_followed;
        option_fault fault;
    } followed[] = {
        {"text after a list ending in groups", "", "vers=3.0,x-tarvik.groups=scanner", false, true,
         option_fault::names_cut_off},
        {"text after a list ending in users", "", "x-tarvik.users=bob", false, true, option_fault::names_cut_off},
        {"after the file-wide list", "seal,x-tarvik.groups=scanner", "vers=3.0", true, false,
         option_fault::names_cut_off},
        {"a note after other options stays a note", "", "x-tarvik.groups=scanner,seal", false, true,
         option_fault::none},
        {"no text after the list", "", "x-tarvik.groups=scanner", false, false, option_fault::none},
    };
    for (const auto& c : followed) {
        SCOPED_TRACE(c.name);
        // An empty file list gets the state none and not given, because an empty list that counts
        // as given would be parsed, and the parser refuses it as an empty item.
        mount_table t = table_with(*c.file_list ? option_state::given : option_state::none, c.file_list,
                                   option_state::given, c.entry_list);
        t.file_options_followed = c.file_followed;
        t.entries[0].options_followed = c.entry_followed;
        // The same error object passes through all the cases. The fourth case comes after three
        // refusals and expects option_fault::none, so a successful call has to clear the fault of
        // the one before.
        EXPECT_EQ(entry_option_set(t, t.entries[0], false, &set, &error), c.fault == option_fault::none);
        EXPECT_EQ(error.fault, c.fault);
    }
    // Called directly, the function looks only at how the list ends. That text really follows is
    // for the caller to know, as the followed flags tell entry_option_set.
    ASSERT_TRUE(names_cut_off("vers=3.0,x-tarvik.groups=scanner", &error));
    EXPECT_EQ(option_error_text(error),
              "text follows option \"x-tarvik.groups\": a blank ends the list; in a name it is written \\040");
    EXPECT_FALSE(names_cut_off("x-tarvik.groups=scanner,vers=3.0", &error));
}

// Whole messages are compared, so a value that slipped in anywhere would fail the test. This
// matters because a mistyped list can carry a password, as "pass=Secret1" does.
TEST(option_error_text, names_the_option_never_its_value)
{
    option_set set;
    option_error error;
    ASSERT_FALSE(parse_option_list("vers=3.0,pass=Secret1", false, &set, &error));
    EXPECT_EQ(option_error_text(error), "option \"pass\" is not allowed");
    ASSERT_FALSE(parse_option_list("dir_mode=Secret2", false, &set, &error));
    EXPECT_EQ(option_error_text(error), "option \"dir_mode\" takes octal up to 0777");
    ASSERT_FALSE(parse_option_list("hard", false, &set, &error));
    EXPECT_EQ(option_error_text(error), "option \"hard\" is allowed only in the administrator's crd-file");
    // The administrator's rights are needed to reach the check of the path: without them even a
    // well-formed credentials path is refused as administrators_only. Only the trailing slash is
    // wrong here, but the message lists everything the path must not have.
    ASSERT_FALSE(parse_option_list("credentials=/media/creds/svc.cred/", true, &set, &error));
    EXPECT_EQ(option_error_text(error), "option \"credentials\" takes an absolute path without a \".\" or \"..\" "
                                        "component, a trailing slash or a control character");
}

TEST(mount_options, validated_options_stand_between_the_user_and_what_tarvik_forces)
{
    const user_credentials alice{"alice", "pw"};
    // The account's uid fills both uid and cruid, and the password "pw" appears nowhere in the
    // argument.
    EXPECT_EQ(helper_option_argument(alice, user_account{true, 1000, 100}, "vers=3.0,domain=EX"),
              "-o,user=alice,vers=3.0,domain=EX,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev");
    // With the account's flag false its numbers are ignored and no ownership options are written,
    // while nosuid and nodev stay.
    EXPECT_EQ(helper_option_argument(alice, user_account{false, 0, 0}, "seal"), "-o,user=alice,seal,nosuid,nodev");
    // The flag decides and not the number: uid 0 with the flag true is written out in full. The
    // empty list adds no item, so no double comma appears between the user and uid.
    EXPECT_EQ(helper_option_argument(alice, user_account{true, 0, 0}, ""), "-o,user=alice,uid=0,gid=0,forceuid,forcegid,cruid=0");
}

// What tarvik-check names of a list: every refused item, where tarvik's
// parser stops at the first.
struct refused_item {
    option_fault fault;
    std::string name;
    // Lets whole vectors be compared in one check, so a missing, extra or misplaced item fails as
    // surely as a wrong one.
    bool operator==(const refused_item&) const = default;
};

// Keeps the fault and the name and drops the error's values text, which the comparison with the
// parser checks instead.
std::vector<refused_item> refused(const std::string& list, bool administrators = false)
{
    std::vector<refused_item> out;
    for (const option_error& e : refused_items(list, administrators))
        out.push_back(refused_item{e.fault, e.name});
    return out;
}

// Text for a failure message, since the test library has no readable form for refused_item. The
// fault appears as its enum number, followed by the name.
std::string listed(const std::vector<refused_item>& items)
{
    std::string s;
    for (const refused_item& i : items)
        s += std::to_string(static_cast<int>(i.fault)) + ":" + i.name + " ";
    return s;
}

TEST(refused_items, names_every_refused_item_in_list_order)
{
    using f = option_fault;
    // "seal,uid=0,,x,," splits into seal, uid=0, an empty item, x and two more empty ones. The
    // empties share one fault and one name, so they are told once, at the place of the first: uid,
    // empty, x. In "uid=0,uid=1,hard,hard" the second hard is not named twice, because the first
    // was refused and left the slot free. "vers=9" is a bad value even with its slot taken, so the
    // value is judged before the slot.
    const struct {
        std::string list;
        bool administrators;
        std::vector<refused_item> expected;
    } cases[] = {
        {"exec,vers=3.11,username=svc_scan,sec=lanman", false,
         {{f::not_allowed, "exec"}, {f::bad_value, "vers"}, {f::not_allowed, "username"}, {f::bad_value, "sec"}}},
        {"vers=3.0,seal,cache=none", false, {}},
        {"seal,uid=0,,x,,", false, {{f::not_allowed, "uid"}, {f::empty_item, ""}, {f::not_allowed, "x"}}},
        {",seal", false, {{f::empty_item, ""}}},
        // Only an item that passed takes its slot.
        {"vers=3.0,vers=2.1,vers=9", false, {{f::named_twice, "vers"}, {f::bad_value, "vers"}}},
        {"hard,soft", false, {{f::administrators_only, "hard"}}},
        {"hard,soft", true, {{f::named_twice, "soft"}}},
        {"hard,actimeo=5,iocharset=utf8", false,
         {{f::administrators_only, "hard"}, {f::administrators_only, "actimeo"}, {f::administrators_only, "iocharset"}}},
        {"hard,actimeo=5,iocharset=utf8", true, {}},
        // The same fault of the same name is told once.
        {"uid=0,uid=1,hard,hard", false, {{f::not_allowed, "uid"}, {f::administrators_only, "hard"}}},
        {"\x1b[2J=1," + std::string(100, 'n'), false,
         {{f::not_allowed, "\\x1b[2J"}, {f::not_allowed, std::string(32, 'n') + "..."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(refused(c.list, c.administrators), c.expected) << listed(refused(c.list, c.administrators));
    }
}

// Every list of up to three items from a pool of each kind: refused_items
// finds nothing exactly where the parser accepts, and otherwise begins
// with the parser's own error.
TEST(refused_items, agrees_with_the_parser_on_every_small_list)
{
    // The pool mixes an empty item, options open to all, administrator's options, bad values and a
    // forbidden name. hard and soft share a slot, and repeating an item gives the other clashes.
    const char* pool[] = {"", "seal", "vers=3.0", "vers=9", "uid=0", "hard", "soft", "actimeo=5", "domain=A=B",
                          "nobrl"};
    std::vector<std::string> lists;
    // Each prefix is added at its own level, which gives 10 lists of one item, 100 of two and 1000
    // of three. With both settings of administrators that makes 2220 comparisons.
    for (const char* a : pool) {
        lists.emplace_back(a);
        for (const char* b : pool) {
            lists.push_back(std::string(a) + "," + b);
            for (const char* c : pool)
                lists.push_back(std::string(a) + "," + b + "," + c);
        }
    }
    int refusals = 0;
    for (const std::string& list : lists) {
        for (bool administrators : {false, true}) {
            SCOPED_TRACE(list + (administrators ? " (administrator's)" : ""));
            option_set set;
            option_error error;
            bool ok = parse_option_list(list, administrators, &set, &error);
            std::vector<option_error> all = refused_items(list, administrators);
            // Has to stop the test on a mismatch: the lines below read all[0], which does not
            // exist when the parser refused and refused_items found nothing.
            ASSERT_EQ(all.empty(), ok);
            if (ok)
                continue;
            ++refusals;
            EXPECT_EQ(all[0].fault, error.fault);
            EXPECT_EQ(all[0].name, error.name);
            EXPECT_EQ(all[0].values, error.values);
        }
    }
    // Guards against a loop that passes because it hardly compared anything. By the rules tested
    // above, 40 of the 1110 lists pass without the administrator's rights and 130 with them, which
    // leaves 2050 refusals, so the bound has room for changes to the pool.
    EXPECT_GT(refusals, 1000);
}

} // namespace
