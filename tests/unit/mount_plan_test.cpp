// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crd/entry_rules.hpp"
#include "plan/mount_plan.hpp"
#include "system/mountinfo.hpp"

namespace {

using strings = std::vector<std::string>;

// A table is large: on the heap, as tarvik keeps it.
std::unique_ptr<mount_table> table_of(const std::vector<std::vector<const char*>>& lines)
{
    auto table = std::make_unique<mount_table>();
    // Zeroing the table starts count at 0, and leaves options empty and options_state at its zero
    // value for a line with only two items. Each line must have at least a share and a mount
    // point, since both are read without a check.
    std::memset(table.get(), 0, sizeof *table);
    for (const auto& l : lines) {
        mount_entry& e = table->entries[table->count++];
        std::strcpy(e.share, l[0]);
        std::strcpy(e.mount_point, l[1]);
        if (l.size() > 2) {
            std::strcpy(e.options, l[2]);
            e.options_state = option_state::given;
        }
        e.line_number = table->count;
    }
    return table;
}

// The password turns up again on purpose: as PASSWD=s3cret in a helper's environment, and as the
// last part of a mount point in the first test.
const user_credentials alice{"alice", "s3cret"};
// An account that was found, with uid 1000 and gid 100. These are the numbers that the expected
// uid=, gid= and cruid= options carry.
const user_account alices{true, 1000, 100};

// One table holds an entry for each outcome, so the test also shows that a refused entry does not
// stop the ones after it from being planned.
TEST(plan_mount_table, decides_each_entry_from_the_file_and_the_account_alone)
{
    // In order: a good entry, a share that would read as an option, an escape character in the
    // name, an option that is not allowed, a user's line read as a mount line, and a mount point
    // without a slash. The rows of expected follow the same order.
    auto table = table_of({{"//srv/a", "/home/alice/a", "vers=3.0"},
                           {"-o", "/home/alice/b"},
                           {"//srv/c", "/home/alice/c\x1b[2J"},
                           {"//srv/d", "/home/alice/d", "uid=0"},
                           {"alice", "/home/alice/s3cret"},
                           {"//srv/f", "nohome"}});
    const mount_plan plan = plan_mount_table(*table, run_mode::mount, alices, alice, "/test/mount.cifs", false);
    // This has to be an ASSERT: the loop below runs to the plan's size and indexes expected with
    // it, so a longer plan would read past the six rows.
    ASSERT_EQ(plan.entries.size(), 6u);
    // refusal is compared only where refused is true, so {} in the other rows is just a filler. An
    // entry refused for its options has no refusal_text; what was wrong with it is in
    // options.fault.
    const struct {
        const char* home;
        const char* name;  // nullptr: none
        bool refused;
        entry_status refusal;
        const char* refusal_text;
        option_fault options;
        bool may_make;
    } expected[] = {
        {"/home/alice", "a", false, {}, nullptr, option_fault::none, true},
        {"/home/alice", "b", true, entry_status::share_refused, "share begins with \"-\"", option_fault::none, false},
        {"/home/alice", "c\x1b[2J", true, entry_status::name_refused, "mount name holds a control character",
         option_fault::none, false},
        {"/home/alice", "d", true, entry_status::options_refused, nullptr, option_fault::not_allowed, false},
        // A user's line read as a mount line is run, but its "mount
        // name", a password, is never made a directory.
        {"/home/alice", "s3cret", false, {}, nullptr, option_fault::none, false},
        {"", nullptr, false, {}, nullptr, option_fault::none, true},
    };
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        SCOPED_TRACE(i);
        const entry_plan& p = plan.entries[i];
        // The plan points into the table rather than holding a copy of the entry, so the table
        // must outlive the plan.
        EXPECT_EQ(p.entry, &table->entries[i]);
        EXPECT_EQ(p.home, expected[i].home);
        // A null name is compared as "(none)", which keeps it apart from an empty name.
        EXPECT_STREQ(p.name == nullptr ? "(none)" : p.name, expected[i].name == nullptr ? "(none)" : expected[i].name);
        EXPECT_EQ(p.refusal.has_value(), expected[i].refused);
        // The second condition keeps an empty optional from being dereferenced. A missing refusal
        // has already been reported by the check above.
        if (expected[i].refused && p.refusal) {
            EXPECT_EQ(*p.refusal, expected[i].refusal);
        }
        EXPECT_STREQ(p.refusal_text == nullptr ? "(none)" : p.refusal_text,
                     expected[i].refusal_text == nullptr ? "(none)" : expected[i].refusal_text);
        EXPECT_EQ(p.options.fault, expected[i].options);
        EXPECT_EQ(p.may_make, expected[i].may_make);
        // Only an entry that may run has a helper to start.
        EXPECT_EQ(p.helper.arguments.empty(), expected[i].refused);
    }
    // The helper is given "." and not the path of the mount point. The entry's own vers=3.0 stands
    // between user= and the options tarvik adds, of which nosuid and nodev come last.
    EXPECT_EQ(plan.entries[0].helper.arguments,
              (strings{"/test/mount.cifs", "//srv/a", ".",
                       "-o,user=alice,vers=3.0,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev"}));
    // The whole list is compared, so one variable more in the helper's environment fails the test
    // too.
    EXPECT_EQ(plan.entries[0].helper.environment, (strings{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PASSWD=s3cret"}));
}

TEST(plan_mount_table, an_unmount_applies_no_mount_rule_and_starts_no_helper)
{
    // Both lines break rules that refuse an entry when mounting: a share beginning with "-" beside
    // a control character in the name, and uid=0 in the options. Unmounting must report neither,
    // not even as an option fault.
    auto table = table_of({{"-o", "/home/alice/b\x1b"}, {"//srv/d", "/home/alice/d", "uid=0"}});
    const mount_plan plan = plan_mount_table(*table, run_mode::umount, alices, alice, "/test/mount.cifs", false);
    ASSERT_EQ(plan.entries.size(), 2u);
    for (const entry_plan& p : plan.entries) {
        EXPECT_FALSE(p.refusal.has_value());
        EXPECT_EQ(p.refusal_text, nullptr);
        EXPECT_EQ(p.options.fault, option_fault::none);
        EXPECT_FALSE(p.may_make);
        EXPECT_TRUE(p.helper.arguments.empty());
        EXPECT_TRUE(p.helper.environment.empty());
    }
}

// An unknown account does not refuse the entry. It only keeps the mount point from being made and
// leaves the ownership options out.
TEST(plan_mount_table, a_name_without_an_account_gets_no_mount_point_made)
{
    auto table = table_of({{"//srv/a", "/home/ghost/a"}});
    const mount_plan plan =
        plan_mount_table(*table, run_mode::mount, user_account{false, 0, 0}, alice, "/test/mount.cifs", false);
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_FALSE(plan.entries[0].refusal.has_value());
    EXPECT_FALSE(plan.entries[0].may_make);
    // The zeros in the missing account must not be taken for root's numbers: uid=, gid= and cruid=
    // are left out altogether, rather than given as 0.
    EXPECT_EQ(plan.entries[0].helper.arguments.back(), "-o,user=alice,nosuid,nodev");
}

// Builds the secrets of a run for alice. A null file stands for a crd-file without her line, and
// the defaults for a run with no login password. ticket_cache and mountinfo stay unset, for the
// tests that need them to fill in.
run_secrets secrets_of(const user_credentials* file, login_password_state login = login_password_state::absent,
                       std::string_view password = {})
{
    run_secrets s{};
    s.user = "alice";
    s.file = file;
    s.login = login;
    s.login_password = password;
    s.accepted_types = "cifs,smb3";
    return s;
}

bool holds(const strings& list, const std::string& prefix)
{
    for (const std::string& s : list) {
        // rfind with position 0 can match only at the start of the string. The "=" in a prefix
        // matters: "PASSWD=" does not match "PASSWD_FD=3", so the two ways of handing over a
        // password can be told apart.
        if (s.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// Each entry's secret comes from the one source that fits it, and a ticket
// entry's helper gets no password of any kind: mount.cifs would send one
// along with sec=krb5.
TEST(plan_mount_table, gives_each_entry_the_secret_it_mounts_with)
{
    // The order counts: the loops below take entries 0 and 1 as ticket entries and 2 and 3 as
    // password entries. The last one shows that a sec= option alone does not make a ticket entry.
    auto table = table_of({{"//srv/k", "/home/alice/k", "sec=krb5"},
                           {"//srv/i", "/home/alice/i", "sec=krb5i,vers=3.0"},
                           {"//srv/p", "/home/alice/p"},
                           {"//srv/n", "/home/alice/n", "sec=ntlmssp"}});
    // password_entries is what the two entries without a ticket must use. When both passwords are
    // there, the file's wins over the login's. The comma and the space in "ty,ped pw" must reach
    // the helper unchanged.
    const struct {
        const char* what;
        run_secrets secrets;
        entry_secret password_entries;
    } cases[] = {
        {"the file's password", secrets_of(&alice), entry_secret::file_password},
        {"the file's password, beside a login's", secrets_of(&alice, login_password_state::given, "typed"),
         entry_secret::file_password},
        {"the login's password", secrets_of(nullptr, login_password_state::given, "ty,ped pw"),
         entry_secret::login_password},
        {"a login without one", secrets_of(nullptr, login_password_state::none), entry_secret::none},
        {"a login password too long", secrets_of(nullptr, login_password_state::too_long), entry_secret::none},
        {"none at all", secrets_of(nullptr), entry_secret::none},
    };
    // Each case is copied, because the array is const and the ticket cache is set on the copy.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        // Every case has a ticket cache, so the ticket entries must come out the same whatever
        // passwords there are, and the password entries must not be given the cache.
        c.secrets.ticket_cache = "FILE:/tmp/krb5cc_1000_x";
        const mount_plan plan = plan_mount_table(*table, run_mode::mount, alices, c.secrets, "/test/mount.cifs", false);
        ASSERT_EQ(plan.entries.size(), 4u);
        for (int i : {0, 1}) {
            const entry_plan& p = plan.entries[i];
            EXPECT_EQ(p.secret, entry_secret::ticket);
            EXPECT_FALSE(p.refusal.has_value());
            EXPECT_EQ(p.helper.environment,
                      (strings{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "KRB5CCNAME=FILE:/tmp/krb5cc_1000_x"}));
            EXPECT_EQ(p.helper.secret_input, "");
            EXPECT_EQ(p.helper.arguments.back().find("pass"), std::string::npos);
            EXPECT_EQ(p.helper.arguments.back().rfind("-o,user=alice,", 0), 0u);
        }
        for (int i : {2, 3}) {
            const entry_plan& p = plan.entries[i];
            EXPECT_EQ(p.secret, c.password_entries);
            EXPECT_FALSE(holds(p.helper.environment, "KRB5CCNAME="));
            // The file's password travels in PASSWD itself. The login's goes into secret_input,
            // and the environment only names descriptor 3 for it.
            switch (c.password_entries) {
            case entry_secret::file_password:
                EXPECT_TRUE(holds(p.helper.environment, "PASSWD=s3cret"));
                EXPECT_FALSE(holds(p.helper.environment, "PASSWD_FD="));
                break;
            case entry_secret::login_password:
                EXPECT_TRUE(holds(p.helper.environment, "PASSWD_FD=3"));
                EXPECT_FALSE(holds(p.helper.environment, "PASSWD="));
                EXPECT_EQ(p.helper.secret_input, "ty,ped pw");
                break;
            // Reached for entry_secret::none. The entry is refused, and the reason is derived from
            // the login's state, so that "none", "too long" and "absent" can each be explained to
            // the user.
            default:
                ASSERT_TRUE(p.refusal.has_value());
                EXPECT_EQ(*p.refusal, entry_status::no_password);
                EXPECT_EQ(p.no_password, no_password_reason_of(c.secrets.login));
                EXPECT_EQ(plan_refusal_text(p), no_password_text(p.no_password));
                EXPECT_FALSE(p.may_make);
                EXPECT_TRUE(p.helper.arguments.empty());
            }
        }
    }
    // A login that had no password and a run without any login password must not give the user the
    // same reason.
    EXPECT_NE(no_password_reason_of(login_password_state::none), no_password_reason_of(login_password_state::absent));
}

// Unmounting needs no password: without one, an entry is the run's only
// when the user holds a mount on its mount point, so that a file without
// the user's line reads as it always did.
TEST(plan_mount_table, unmounts_without_a_password_only_what_is_mounted)
{
    auto table = table_of({{"//srv/k", "/home/alice/k", "sec=krb5"},
                           {"//srv/p", "/home/alice/p"},
                           {"//srv/q", "/home/alice/q"}});
    // /home/alice/p carries a cifs mount with uid=1000, so its entry is the run's. /home/alice/q
    // carries ext4, which is not an accepted type, so its entry is left alone. /home/alice/k is
    // not listed at all, yet stays in the run because a ticket entry needs no password.
    const std::string mountinfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                  "50 22 0:50 / /home/alice/p rw - cifs //srv/p rw,uid=1000\n"
                                  "51 22 0:51 / /home/alice/q rw - ext4 /dev/sdb rw\n";
    run_secrets secrets = secrets_of(nullptr);
    secrets.mountinfo = mountinfo;
    const mount_plan plan = plan_mount_table(*table, run_mode::umount, alices, secrets, "/test/mount.cifs", false);
    ASSERT_EQ(plan.entries.size(), 3u);
    EXPECT_FALSE(plan.entries[0].left_alone);
    EXPECT_FALSE(plan.entries[1].left_alone);
    EXPECT_TRUE(plan.entries[2].left_alone);
    // With the user's line in the file every entry is the run's, even /home/alice/q, and no
    // mountinfo is handed in to decide it.
    const mount_plan with_file =
        plan_mount_table(*table, run_mode::umount, alices, secrets_of(&alice), "/test/mount.cifs", false);
    for (const entry_plan& p : with_file.entries)
        EXPECT_FALSE(p.left_alone);
    EXPECT_TRUE(any_mount_point_listed(*table, mountinfo, "cifs,smb3"));
    // The only listed mount of the three is cifs, so a build that accepts smb3 alone finds
    // nothing.
    EXPECT_FALSE(any_mount_point_listed(*table, mountinfo, "smb3"));
    EXPECT_TRUE(table_has_ticket_entry(*table, false));
    // An entry whose options are refused does not count as a ticket entry, although it says
    // sec=krb5. The temporary table lives until the end of the full expression, so dereferencing
    // it here is fine.
    EXPECT_FALSE(table_has_ticket_entry(*table_of({{"//srv/p", "/home/alice/p", "sec=krb5,hard"}}), false));
    // The table is needed unless every entry mounts without a password:
    // one whose options are refused is not known to.
    EXPECT_FALSE(table_needs_no_password(*table, false));
    // An administrators' file may name a credentials file.
    EXPECT_TRUE(table_needs_no_password(*table_of({{"//srv/k", "/home/alice/k", "sec=krb5"},
                                                   {"//srv/s", "/home/alice/s", "credentials=/etc/tarvik/s.cred"}}),
                                        true));
    EXPECT_FALSE(table_needs_no_password(*table_of({{"//srv/p", "/home/alice/p", "sec=krb5,hard"}}), false));
}

// Whom an entry is for is decided from the file and the user's groups,
// handed in: entries for others start nothing and are told nothing.
TEST(plan_mount_table, an_entry_not_for_the_user_is_left_alone_when_mounting_only)
{
    // Alice is in "alice" and "finance". The "-bad" share would be refused if it were hers; being
    // for another group, it must be passed over without a word. The last entry lists two users,
    // parted by a colon.
    auto table = table_of({{"//srv/a", "/home/alice/a"},
                           {"//srv/b", "/home/alice/b", "x-tarvik.users=bob"},
                           {"//srv/c", "/home/alice/c", "x-tarvik.groups=finance"},
                           {"-bad", "/home/alice/d", "x-tarvik.groups=hr"},
                           {"//srv/e", "/home/alice/e", "x-tarvik.users=alice:bob,vers=3.0"}});
    run_secrets secrets{};
    secrets.user = "alice";
    secrets.file = &alice;
    const std::vector<std::string> groups{"alice", "finance"};
    // The second row hands in no groups, which changes only entry 2: true instead of false, as the
    // finance membership is then not known. Entries that name users do not depend on the groups.
    const struct {
        const std::vector<std::string>* groups;
        std::vector<bool> not_for_user;
    } cases[] = {
        {&groups, {false, true, false, true, false}},
        // Groups not looked up: an entry for some groups is for no one.
        {nullptr, {false, true, true, true, false}},
    };
    for (const auto& c : cases) {
        const mount_plan plan =
            plan_mount_table(*table, run_mode::mount, alices, secrets, "/test/mount.cifs", false, c.groups);
        ASSERT_EQ(plan.entries.size(), 5u);
        for (std::size_t i = 0; i < plan.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const entry_plan& p = plan.entries[i];
            EXPECT_EQ(p.not_for_user, c.not_for_user[i]);
            if (p.not_for_user) {
                EXPECT_TRUE(p.left_alone);
                EXPECT_FALSE(p.refusal.has_value());
                EXPECT_FALSE(p.may_make);
                EXPECT_TRUE(p.helper.arguments.empty());
            }
        }
        // The x-tarvik.users option is tarvik's own and must not reach the helper, while vers=3.0
        // beside it is passed on.
        EXPECT_EQ(plan.entries[4].helper.arguments.back(),
                  "-o,user=alice,vers=3.0,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev");
    }
    // Only the groups entries name are asked about, each once, decoded;
    // a refused list names none.
    EXPECT_EQ(table_group_names(*table, false), (strings{"finance", "hr"}));
    EXPECT_EQ(table_group_names(*table_of({{"//srv/b", "/home/alice/b", "x-tarvik.users=bob"}}), false), strings{});
    // \040 is the octal escape for a space. Both lists name the same two groups in opposite order,
    // and the result keeps the order in which they were first seen. The group "x" is missing since
    // its options are refused.
    EXPECT_EQ(table_group_names(*table_of({{"//srv/f", "/home/alice/f", "x-tarvik.groups=hr:Domain\\040Users"},
                                           {"//srv/g", "/home/alice/g", "x-tarvik.groups=Domain\\040Users:hr"},
                                           {"//srv/h", "/home/alice/h", "x-tarvik.groups=x,pass=y"}}),
                                false),
              (strings{"hr", "Domain Users"}));
    // An unmount takes every entry, so that a membership changed since the
    // login leaves nothing mounted; it only knows which are another's, to
    // say nothing of them when nothing is there.
    const mount_plan plan =
        plan_mount_table(*table, run_mode::umount, alices, secrets, "/test/mount.cifs", false, &groups);
    ASSERT_EQ(plan.entries.size(), 5u);
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        SCOPED_TRACE(i);
        // The same groups are handed in as in the first row of cases, so the same entries are
        // another's. Here not_for_user does not bring left_alone with it, as it does when
        // mounting.
        EXPECT_EQ(plan.entries[i].not_for_user, cases[0].not_for_user[i]);
        EXPECT_FALSE(plan.entries[i].left_alone);
    }
}

// A service account's entry: mount.cifs takes the name and the password
// from the file, so tarvik gives neither, [USERS] line or not; the mount
// still belongs to the user.
TEST(plan_mount_table, a_credentials_file_entry_gets_no_user_and_no_password_from_tarvik)
{
    auto table = table_of({{"//srv/scan", "/home/alice/scan", "credentials=/etc/tarvik/scanner.cred,vers=3.0"},
                           {"//srv/p", "/home/alice/p"}});
    // The cast gives both items of the list the same pointer type; with a bare nullptr the type of
    // the list could not be deduced.
    for (const user_credentials* file : {&alice, static_cast<const user_credentials*>(nullptr)}) {
        SCOPED_TRACE(file != nullptr ? "with the user's line" : "without");
        const mount_plan plan =
            plan_mount_table(*table, run_mode::mount, alices, secrets_of(file), "/test/mount.cifs", true);
        ASSERT_EQ(plan.entries.size(), 2u);
        const entry_plan& p = plan.entries[0];
        EXPECT_EQ(p.secret, entry_secret::credentials_file);
        ASSERT_FALSE(p.refusal.has_value());
        EXPECT_EQ(p.credentials_file, "/etc/tarvik/scanner.cred");
        // There is no user= here, unlike in the other entries. credentials= is written after
        // vers=3.0, although the entry names it first, and the ownership options still come from
        // alice's account.
        EXPECT_EQ(p.helper.arguments,
                  (strings{"/test/mount.cifs", "//srv/scan", ".",
                           "-o,vers=3.0,credentials=/etc/tarvik/scanner.cred,uid=1000,gid=100,forceuid,forcegid,"
                           "cruid=1000,nosuid,nodev"}));
        EXPECT_EQ(p.helper.environment, (strings{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
        EXPECT_TRUE(p.helper.secret_input.empty());
        // The entry beside it shows the contrast: its secret does depend on whether the file has
        // the user's line.
        EXPECT_EQ(plan.entries[1].secret, file != nullptr ? entry_secret::file_password : entry_secret::none);
        // An unmount needs no password for it either.
        const mount_plan unmount = plan_mount_table(*table, run_mode::umount, alices, secrets_of(file),
                                                    "/test/mount.cifs", true);
        EXPECT_FALSE(unmount.entries[0].left_alone);
    }
    EXPECT_TRUE(table_has_credentials_entry(*table, true));
    // Only the administrator's crd-files may name one.
    EXPECT_FALSE(table_has_credentials_entry(*table, false));
    const mount_plan plan =
        plan_mount_table(*table, run_mode::mount, alices, secrets_of(&alice), "/test/mount.cifs", false);
    // The same table that passed above is refused when the last argument is false. Comparing the
    // optional directly needs no check before it, as an empty one is equal to no status.
    EXPECT_EQ(plan.entries[0].refusal, entry_status::options_refused);
    EXPECT_EQ(plan.entries[0].options.fault, option_fault::administrators_only);
}

} // namespace

// share_server cuts out the host and keeps its case, as "Srv" shows; it is same_server that
// ignores case.
TEST(share_server, is_the_host_part_compared_without_case)
{
    struct server_case {
        const char* share;
        const char* server;
    };
    // Either kind of slash may lead the share, and the host ends at the next slash or at the end
    // of the text. Without the two leading slashes, as in "srv/a", there is no host and the result
    // is empty.
    const server_case cases[] = {
        {"//srv/a", "srv"},           {"//srv", "srv"},         {"\\\\Srv\\a", "Srv"},
        {"//srv.example.org/a/b", "srv.example.org"}, {"//10.0.0.9/a", "10.0.0.9"}, {"srv/a", ""},
    };
    for (const server_case& c : cases)
        EXPECT_EQ(share_server(c.share), c.server) << c.share;
    EXPECT_TRUE(same_server("SRV", "srv"));
    // Names are compared whole: a short host name does not match the full domain name that begins
    // with it.
    EXPECT_FALSE(same_server("srv", "srv.example.org"));
    EXPECT_FALSE(same_server("srv", "srw"));
}
