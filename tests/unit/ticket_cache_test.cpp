// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/ticket_cache.hpp"
#include "run/mount_point.hpp"
#include "system/mountinfo.hpp"

namespace {

constexpr uid_t alice = 1000;

TEST(read_ticket_cache_name, hands_on_only_a_cache_of_the_users_own_form)
{
    const struct {
        std::string value;
        bool accepted;
        ticket_cache_form form;
        const char* path;
    } cases[] = {
        // sssd's random FILE cache, which only KRB5CCNAME finds.
        {"FILE:/tmp/krb5cc_1000_AbC123", true, ticket_cache_form::file, "/tmp/krb5cc_1000_AbC123"},
        {"/tmp/krb5cc_1000", true, ticket_cache_form::file, "/tmp/krb5cc_1000"},
        {"DIR:/run/user/1000/krb5cc", true, ticket_cache_form::dir, "/run/user/1000/krb5cc"},
        {"DIR::/run/user/1000/krb5cc/tkt", true, ticket_cache_form::file, "/run/user/1000/krb5cc/tkt"},
        {"KEYRING:persistent:1000", true, ticket_cache_form::keyring, ""},
        // One cache of the collection: what klist names after kinit, and
        // the one kinit makes anew in it for a second principal.
        {"KEYRING:persistent:1000:1000", true, ticket_cache_form::keyring, ""},
        {"KEYRING:persistent:1000:krb_ccache_hPoGPNl", true, ticket_cache_form::keyring, ""},
        {"KCM:", true, ticket_cache_form::kcm, ""},
        {"KCM:1000", true, ticket_cache_form::kcm, ""},
        // Another user's, or one that holds nothing for the helper.
        {"KEYRING:persistent:0", false, {}, ""},
        {"KEYRING:persistent:10000", false, {}, ""},
        {"KEYRING:persistent:10000:1000", false, {}, ""},
        {"KEYRING:persistent:0:1000", false, {}, ""},
        {"KEYRING:persistent:1000:", false, {}, ""},
        {"KEYRING:persistent:1000x", false, {}, ""},
        {"KCM:0", false, {}, ""},
        {"KEYRING:session", false, {}, ""},
        {"KEYRING:user:1000", false, {}, ""},
        {"MEMORY:x", false, {}, ""},
        {"API:x", false, {}, ""},
        // Paths that are not what a check of them would see.
        {"FILE:tmp/krb5cc_1000", false, {}, ""},
        {"krb5cc_1000", false, {}, ""},
        {"FILE:/tmp/../etc/shadow", false, {}, ""},
        {"FILE:/tmp/./krb5cc_1000", false, {}, ""},
        {"FILE:", false, {}, ""},
        {"DIR:", false, {}, ""},
        {"", false, {}, ""},
        {"FILE:/tmp/krb5cc_1000\nx", false, {}, ""},
        {"FILE:/tmp/\x1b[2J", false, {}, ""},
        {"FILE:/" + std::string(1023, 'a'), false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ticket_cache_name name = read_ticket_cache_name(c.value, alice);
        EXPECT_EQ(name.refusal == nullptr, c.accepted) << (name.refusal ? name.refusal : "");
        if (!c.accepted)
            continue;
        EXPECT_EQ(name.form, c.form);
        EXPECT_EQ(name.path, c.path);
    }
}

TEST(ticket_cache_path_problem, takes_only_the_users_own_file_or_directory)
{
    struct stat file{};
    file.st_mode = S_IFREG | 0600;
    file.st_uid = alice;
    struct stat dir = file;
    dir.st_mode = S_IFDIR | 0700;
    struct stat roots = file;
    roots.st_uid = 0;
    struct stat link = file;
    link.st_mode = S_IFLNK | 0777;
    const ticket_cache_name as_file = read_ticket_cache_name("FILE:/tmp/krb5cc_1000", alice);
    const ticket_cache_name as_dir = read_ticket_cache_name("DIR:/run/user/1000/krb5cc", alice);
    EXPECT_EQ(ticket_cache_path_problem(as_file, &file, alice), nullptr);
    EXPECT_EQ(ticket_cache_path_problem(as_dir, &dir, alice), nullptr);
    EXPECT_NE(ticket_cache_path_problem(as_file, &roots, alice), nullptr);
    EXPECT_NE(ticket_cache_path_problem(as_file, &link, alice), nullptr);
    EXPECT_NE(ticket_cache_path_problem(as_file, &dir, alice), nullptr);
    EXPECT_NE(ticket_cache_path_problem(as_dir, &file, alice), nullptr);
    EXPECT_NE(ticket_cache_path_problem(as_file, nullptr, alice), nullptr);
    // A keyring has no path to check.
    EXPECT_EQ(ticket_cache_path_problem(read_ticket_cache_name("KEYRING:persistent:1000", alice), nullptr, alice),
              nullptr);
}

constexpr char mountinfo[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /tmp rw,nosuid shared:5 - tmpfs tmpfs rw\n"
    "41 22 0:40 / /home/alice/fuse\\040dir rw,nosuid,nodev - fuse.sshfs alice@host: rw,user_id=1000\n"
    "42 30 0:41 / /tmp/f rw - fuse /dev/fuse rw,user_id=1000\n"
    "43 42 0:42 / /tmp/f/t rw - tmpfs tmpfs rw\n";

TEST(mount_point_listed, finds_a_mount_point_as_the_kernel_escapes_it)
{
    const char* types = "cifs,smb3,tmpfs";
    EXPECT_TRUE(mount_point_listed(mountinfo, sizeof mountinfo - 1, types, "/tmp"));
    EXPECT_TRUE(mount_point_listed(mountinfo, sizeof mountinfo - 1, "fuse.sshfs", "/home/alice/fuse dir"));
    EXPECT_FALSE(mount_point_listed(mountinfo, sizeof mountinfo - 1, types, "/home/alice/fuse dir"));
    EXPECT_FALSE(mount_point_listed(mountinfo, sizeof mountinfo - 1, "fuse.sshfs", "/home/alice/fuse\\040dir"));
    EXPECT_FALSE(mount_point_listed(mountinfo, sizeof mountinfo - 1, types, "/tmp/f"));
    EXPECT_FALSE(mount_point_listed(mountinfo, sizeof mountinfo - 1, types, "/tm"));
}

// krb5.conf read as the library reads it: [libdefaults]'s value, not one of
// another section or of a subsection; includes where they stand.
TEST(krb5_profile_items, finds_the_default_cache_and_the_includes_in_order)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> items;  // "value X", "file X", "dir X"
    } cases[] = {
        {"plain", "[libdefaults]\n  default_ccache_name = KCM:\n", {"value KCM:"}},
        {"quoted, after comments", "# c\n; c\n[libdefaults]\n\tdefault_ccache_name = \"FILE:/tmp/a b\"\n",
         {"value FILE:/tmp/a b"}},
        {"another section's", "[realms]\n default_ccache_name = FILE:/x\n[appdefaults]\ndefault_ccache_name = FILE:/y\n", {}},
        {"a subsection's", "[libdefaults]\n x = {\n  default_ccache_name = FILE:/x\n }\n default_ccache_name = DIR:/d\n",
         {"value DIR:/d"}},
        {"includes where they stand",
         "include /etc/a.conf\n[libdefaults]\ndefault_ccache_name = KCM:\nincludedir /etc/krb5.conf.d/\n",
         {"file /etc/a.conf", "value KCM:", "dir /etc/krb5.conf.d/"}},
        // Only at the start of a line.
        {"an indented include", "  include /etc/a.conf\n", {}},
        {"a final section", "[libdefaults]*\ndefault_ccache_name = KEYRING:persistent:%{uid}\n",
         {"value KEYRING:persistent:%{uid}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const krb5_profile_item& i : krb5_profile_items(c.text))
            got.push_back((i.what == krb5_profile_item::value          ? "value "
                           : i.what == krb5_profile_item::include_file ? "file "
                                                                       : "dir ") +
                          i.text);
        EXPECT_EQ(got, c.items);
    }
    for (const char* name : {"kcm_default_ccache", "a-b_1", "x.conf"})
        EXPECT_TRUE(krb5_included_name(name)) << name;
    for (const char* name : {"", "x.rpmsave", "x~", ".hidden.conf", "a b"})
        EXPECT_FALSE(krb5_included_name(name)) << name;
    EXPECT_EQ(expanded_ticket_cache("FILE:%{TEMP}/krb5cc_%{uid}_%{username}", "1000", "alice"),
              "FILE:/tmp/krb5cc_1000_alice");
    EXPECT_EQ(expanded_ticket_cache("KEYRING:persistent:%{euid}%{null}%{", "1000", "alice"),
              "KEYRING:persistent:1000%{null}%{");
}

} // namespace
