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

// A user's runs may come from several mount namespaces (a login's host in
// one, their own runs in another): the file keeps one ledger for each of
// the last few, the newest first.
inline constexpr std::size_t held_ledgers_kept = 8;

std::string format_held_ledgers(const std::vector<held_ledger>& ledgers);

// False unless text is whole ledgers as format_held_ledgers writes them: a
// write cut short, or an older run's empty lock file, holds none.
bool parse_held_ledgers(std::string_view text, std::vector<held_ledger>* ledgers);

// The ledgers in fd, read from its start; false when there are none.
bool read_held_ledgers(int fd, std::vector<held_ledger>* ledgers);

// Replaces fd's content with the ledgers. The file is emptied first, so a
// write that fails or is cut short leaves none, never an old one.
bool write_held_ledgers(int fd, const std::vector<held_ledger>& ledgers);
