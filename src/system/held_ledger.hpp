// SPDX-License-Identifier: MIT
// The mounts a user holds, as counted by their last run, kept between runs
// in the user's mounts lock file. Where the kernel names each mount by an
// ID it never gives again, and gives in rising order (statmount), a run
// checks that these still stand and asks only about mounts newer than the
// last count, instead of reading the whole mount table: on a terminal
// server that reading costs a login as much as all the rest of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct held_ledger {
    std::uint64_t namespace_id = 0;  // the mount namespace counted in
    uid_t uid = 0;
    std::string types;               // the accepted types counted by
    std::uint64_t newest = 0;        // the newest mount's ID at that count
    std::vector<std::uint64_t> ids;  // the user's among them, by unique ID
};

std::string format_held_ledger(const held_ledger& ledger);

// False unless text is one whole ledger as format_held_ledger writes it: a
// write cut short, or an older run's empty lock file, is no ledger.
bool parse_held_ledger(std::string_view text, held_ledger* ledger);

// The ledger in fd, read from its start; false when there is none.
bool read_held_ledger(int fd, held_ledger* ledger);

// Replaces fd's content with the ledger. The file is emptied first, so a
// write that fails or is cut short leaves no ledger, never an old one.
bool write_held_ledger(int fd, const held_ledger& ledger);
