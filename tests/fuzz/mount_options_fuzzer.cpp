// SPDX-License-Identifier: MIT
// Feeds arbitrary option lists to the option parser and checks the final
// option argument the helper would get. The input's first byte says whether
// the file is the administrator's and whether each list is given or cut;
// the rest is the file-wide list and the entry's, split at the first
// newline.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crd/escape.hpp"
#include "crd/mount_options.hpp"
#include "plan/command.hpp"

#include "fuzz_invariant.hpp"

namespace {


// Cuts at each comma and keeps empty items: "a,,b" gives "a", "" and "b", and an empty string
// gives one empty item. The check for empty items below relies on this to notice a doubled or
// trailing comma.
std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> items;
    for (std::size_t p = 0;;) {
        std::size_t comma = s.find(',', p);
        items.push_back(s.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        if (comma == std::string::npos)
            return items;
        p = comma + 1;
    }
}

// The allow-list written out again, on its own, as the oracle.
bool allowed_here(const std::string& item, bool administrators)
{
    // Matched as whole items, so a value outside these spellings, such as "vers=4", falls through
    // to the final refusal.
    static const char* const anywhere[] = {
        "vers=1.0", "vers=2.0", "vers=2.1", "vers=3", "vers=3.0", "vers=3.02", "vers=3.1.1", "vers=default",
        "sec=ntlmssp", "sec=ntlmsspi", "sec=krb5", "sec=krb5i", "seal", "cache=strict", "cache=none", "cache=loose",
        "noserverino", "nobrl", "mfsymlinks", "nounix", "soft", "ro", "rw", "noexec", "serverino", "mapposix",
        "nomapposix", "nocase", "port=139", "port=445"};
    for (const char* a : anywhere) {
        if (item == a)
            return true;
    }
    // Returns the text after the name, or null if the item does not begin with it. The result
    // points into one static string that the next match overwrites, so each caller uses it up
    // before asking again.
    auto value_of = [&](const char* name) -> const std::string* {
        static std::string value;
        std::size_t n = std::strlen(name);
        if (item.compare(0, n, name) != 0)
            return nullptr;
        value = item.substr(n);
        return &value;
    };
    if (const std::string* v = value_of("domain="))
        return !v->empty() && v->size() <= 63 &&
               v->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                   std::string::npos;
    // At most four octal digits, and no bits above the nine permission bits: "0755" passes, while
    // "1777" is 1023 and exceeds 0777, which is 511.
    for (const char* mode : {"file_mode=", "dir_mode="}) {
        if (const std::string* v = value_of(mode))
            return !v->empty() && v->size() <= 4 && v->find_first_not_of("01234567") == std::string::npos &&
                   std::strtoul(v->c_str(), nullptr, 8) <= 0777;
    }
    // Once the name matches, the answer is final. Seven digits are enough for the upper bound
    // 8388608 and keep strtoul far from overflow. 4096 and 8192 pass; 5000 is in range but no
    // multiple of 4096.
    for (const char* size : {"rsize=", "wsize="}) {
        if (const std::string* v = value_of(size)) {
            if (v->empty() || v->size() > 7 || v->find_first_not_of("0123456789") != std::string::npos)
                return false;
            unsigned long n = std::strtoul(v->c_str(), nullptr, 10);
            return n >= 4096 && n <= 8388608 && n % 4096 == 0;
        }
    }
    // From here on items pass only in the administrator's file; all those above pass in either
    // kind.
    if (!administrators)
        return false;
    if (item == "hard")
        return true;
    if (const std::string* v = value_of("actimeo="))
        return !v->empty() && v->size() <= 6 && v->find_first_not_of("0123456789") == std::string::npos &&
               std::strtoul(v->c_str(), nullptr, 10) <= 3600;
    // An absolute path without a ".." component. The search for a NUL covers what c_str() hides
    // from the call before it.
    if (const std::string* v = value_of("credentials=")) {
        if (v->empty() || (*v)[0] != '/' || !is_terminal_safe(v->c_str()) || v->find('\0') != std::string::npos)
            return false;
        // The added slash lets one search also find a ".." at the end: "/etc/.." becomes
        // "/etc/../", while "/etc/..x" stays allowed.
        std::string path = *v + "/";
        return path.find("/../") == std::string::npos;
    }
    if (const std::string* v = value_of("closetimeo="))
        return !v->empty() && v->size() <= 6 && v->find_first_not_of("0123456789") == std::string::npos &&
               std::strtoul(v->c_str(), nullptr, 10) <= 3600;
    // Unlike the two timeouts above, zero is refused here: 1 to 600.
    if (const std::string* v = value_of("echo_interval="))
        return !v->empty() && v->size() <= 6 && v->find_first_not_of("0123456789") == std::string::npos &&
               std::strtoul(v->c_str(), nullptr, 10) >= 1 && std::strtoul(v->c_str(), nullptr, 10) <= 600;
    for (const char* charset : {"utf8", "iso8859-1", "iso8859-2", "iso8859-5", "iso8859-15", "cp437", "cp850",
                                "cp852", "cp866", "cp1250", "cp1251", "koi8-r"}) {
        if (item == std::string("iocharset=") + charset)
            return true;
    }
    return false;
}

// The key under which two items count as the same option. The value is dropped, so "vers=3.0" and
// "vers=2.0" share "vers"; opposites share one name, so "rw" and "ro" both give "ro".
std::string slot_of(const std::string& item)
{
    std::string name = item.substr(0, item.find('='));
    for (auto [one, other] : {std::pair{"hard", "soft"}, std::pair{"rw", "ro"}, std::pair{"serverino", "noserverino"},
                              std::pair{"nomapposix", "mapposix"}}) {
        if (name == one)
            return other;
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The mode byte must exist, and size - 1 below would wrap around for an empty input.
    if (size == 0)
        return 0;
    std::uint8_t mode = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Without a newline the whole rest is the file-wide list and the entry's list is empty.
    // Further newlines stay in the entry's list.
    std::size_t nl = rest.find('\n');
    std::string file_list = rest.substr(0, nl);
    std::string entry_list = nl == std::string::npos ? "" : rest.substr(nl + 1);
    // Strictly shorter, to leave a byte for the NUL that strcpy adds. A NUL inside a list would
    // end the copy early, and the table would then differ from the strings checked below.
    if (file_list.size() >= path_field_size || entry_list.size() >= path_field_size ||
        file_list.find('\0') != std::string::npos || entry_list.find('\0') != std::string::npos)
        return 0;
    // Bit 0 is the administrator's flag; the states come from the bits above it, modulo 3. A mode
    // byte of 9 gives an administrator's file with both lists given: 9 >> 1 is 4, 4 % 3 is 1, and
    // 9 >> 3 is 1.
    bool administrators = (mode & 1) != 0;
    auto state = [](int bits) {
        return bits == 0 ? option_state::none : bits == 1 ? option_state::given : option_state::cut;
    };

    // Kept from one input to the next, so the count, both states and all texts used here are
    // written again each time.
    static mount_table table;
    table.count = 1;
    mount_entry& e = table.entries[0];
    std::strcpy(e.share, "//srv/a");
    std::strcpy(e.mount_point, "/home/alice/m");
    table.file_options_state = state((mode >> 1) % 3);
    std::strcpy(table.file_options, file_list.c_str());
    e.options_state = state((mode >> 3) % 3);
    std::strcpy(e.options, entry_list.c_str());

    // tarvik-check names every refused item of a list: it must refuse
    // exactly the lists the parser refuses, beginning with its error.
    for (const std::string& list : {file_list, entry_list}) {
        option_set set;
        option_error first;
        bool accepted = parse_option_list(list, administrators, &set, &first);
        std::vector<option_error> refused = refused_items(list, administrators);
        check(refused.empty() == accepted, "every refused item listed exactly when the parser refuses");
        // refused[0] is read only after a refusal, and the check before has then shown that the
        // list is not empty.
        check(accepted || (refused[0].fault == first.fault && refused[0].name == first.name),
              "the list of refused items begins with the parser's error");
    }

    std::string joined;
    option_error error;
    bool ok = entry_options(table, e, administrators, &joined, &error);
    // Checked in one direction only: a cut list must lead to a refusal, but a refusal may have
    // other reasons.
    bool cut = table.file_options_state == option_state::cut || e.options_state == option_state::cut;
    check(!(ok && cut), "a cut list refuses its entry");
    check(ok == (error.fault == option_fault::none), "refused exactly with a reason");
    if (!ok) {
        check(!option_error_text(error).empty(), "a refusal says why");
        // A refused entry has no argument for the helper, so the remaining checks do not apply.
        return 0;
    }

    const user_credentials alice{"alice", "pw"};
    // Begins with a comma, as it is compared with the tail of the argument, and holds seven items,
    // the number the loop below counts from the end.
    const std::string forced = ",uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev";
    std::string argument = helper_option_argument(alice, user_account{true, 1000, 100}, joined);
    check(argument.rfind("-o,user=alice,", 0) == 0 || argument == "-o,user=alice" + forced,
          "the user comes first");
    // The size is compared first, since the subtraction would wrap around for a shorter argument.
    check(argument.size() >= forced.size() && argument.compare(argument.size() - forced.size(), forced.size(), forced) == 0,
          "what tarvik forces comes last");
    // Skips the leading "-o,", so that the first item is "user=alice".
    std::vector<std::string> items = split(argument.substr(3));
    std::set<std::string> slots;
    // Items of both lists, whichever of them supplied an option. As a set it holds each once, so a
    // count of 1 means present.
    std::set<std::string> given;
    for (const std::string& list : {file_list, entry_list}) {
        for (const std::string& item : split(list))
            given.insert(item);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        check(!item.empty(), "no empty item");
        // The first and the forced items take slots too, so a "uid=" let through from a list would
        // collide with the forced one.
        check(slots.insert(slot_of(item)).second, "no option twice");
        check(item.rfind("x-tarvik.", 0) != 0, "tarvik's own items never reach the helper");
        // With one option from the lists there are nine items: index 1 gives 8, below 9, and is
        // checked as the file's; index 2 gives 9 and is the first forced one.
        bool own = i == 0 || i + 7 >= items.size();  // user=, and the seven forced items
        if (!own) {
            check(allowed_here(item, administrators), "no refused option");
            check(given.count(item) == 1, "only items of the file's lists");
        }
    }
    return 0;
}
