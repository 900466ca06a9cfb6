// SPDX-License-Identifier: MIT
// The mount options a crd-file may give: an allow-list of typed values.
// Pure, so that tarvik and tarvik-check's preview build the very same
// option argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crd/mount_table.hpp"

// One slot per option: hard and soft share one, so that a list cannot give
// both and an entry's soft replaces the file's hard; so do ro and rw,
// serverino and noserverino, mapposix and nomapposix. The slots of
// tarvik's own items (x-tarvik.users=, x-tarvik.groups=), which never
// reach the helper, come last.
constexpr int own_slot_first = 24;
constexpr int option_slot_count = own_slot_first + 2;

// Validated items, at most one per slot, each exactly as it was written.
struct option_set {
    bool set[option_slot_count] = {};
    std::string item[option_slot_count];
};

enum class option_fault {
    none,
    empty_item,           // ",," or a list that begins or ends with a comma
    not_allowed,          // not on the list, or one that tarvik forces or refuses
    administrators_only,  // allowed only in the administrator's crd-file
    bad_value,            // a value not of the option's type
    named_twice,          // two items of one slot in one list
    cut,                  // the list was cut: at 1023 characters or by a NUL
    names_cut_off,        // text follows a list that ends in x-tarvik.users= or x-tarvik.groups=
};

struct option_error {
    option_fault fault = option_fault::none;
    std::string name;              // the option's name as written, escaped and shortened
    const char* values = nullptr;  // for bad_value: what the option takes
};

// What an ordinary caller is told of an entry whose options hold anything
// refused: the option itself is text of the file, which they may not see.
inline constexpr char option_refused_message[] = "an option is not allowed";

// Parses one comma-separated list into set. The administrator's crd-file
// may also give the options that let a server hang root's processes, or
// make the kernel load a module. False, with error, when anything in the
// list is refused; set is then incomplete.
bool parse_option_list(std::string_view list, bool administrators, option_set* set, option_error* error);

// Every refused item of one list, in list order, for tarvik-check: the
// parser stops at the first, and an administrator fixing a list wants them
// all. Each fault and name is told once (an empty item once per list); a
// refused item takes no slot, so only a second item of a slot that passed
// is named twice. Empty exactly when parse_option_list accepts the list,
// and else its first element is parse_option_list's error.
std::vector<option_error> refused_items(std::string_view list, bool administrators);

// Whether list, followed by text on its line, ends in x-tarvik.users= or
// x-tarvik.groups=: the text may be the rest of the last name, cut off by a
// raw blank ("x-tarvik.groups=Domain Users" names the group "Domain"), so
// the entry is refused rather than mounted for others. True, with error,
// when so.
bool names_cut_off(std::string_view list, option_error* error);

// The item of every slot that over sets replaces base's.
void override_options(option_set* base, const option_set& over);

// Whether set holds exactly this item ("vers=1.0").
bool holds_item(const option_set& set, std::string_view item);

// The set items joined by single commas, in slot order; "" when none.
std::string joined_options(const option_set& set);

// The path of credentials=, a service account's credentials file, or ""
// when the options give none: mount.cifs reads the user name, the password
// and the domain from it.
std::string_view credentials_path(const option_set& set);

// Whether the options limit their entry to members of some groups
// (x-tarvik.groups=).
bool names_groups(const option_set& set);

// The names of x-tarvik.groups=, decoded; none when not given.
std::vector<std::string> group_names(const option_set& set);

// Whether an entry of these options is for the user: x-tarvik.users=, when
// given, names them, and x-tarvik.groups=, when given, names one of
// user_groups, the user's groups by name (nullptr: not looked up, so that
// the entry is for no one). In these names, as in a mount name, "\040"
// stands for a blank ("Domain\040Users") and "\011" for a tab.
bool options_admit(const option_set& set, std::string_view user, const std::vector<std::string>* user_groups);

// Whether the options mount with the user's Kerberos ticket (sec=krb5 or
// sec=krb5i): such an entry needs, and gets, no password.
bool selects_ticket(const option_set& set);

// The validated options of one entry: the file-wide list, then the
// entry's own, which win slot by slot. False, with error, when either is
// refused.
bool entry_option_set(const mount_table& table, const mount_entry& entry, bool administrators, option_set* set,
                      option_error* error);

// The options of one entry: the file-wide list, then the entry's own,
// which win slot by slot. False, with error, when either is refused.
bool entry_options(const mount_table& table, const mount_entry& entry, bool administrators, std::string* joined,
                   option_error* error);

// One line naming the refused option and why, for the log and tarvik-check.
std::string option_error_text(const option_error& error);
