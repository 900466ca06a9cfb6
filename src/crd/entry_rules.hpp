// SPDX-License-Identifier: MIT
// Rules about a crd-file entry's share and mount name, which tarvik applies
// before it runs an entry and tarvik-check when it explains one.
#pragma once

#include <string_view>

// Whether a share begins with "//" or "\\\\", as a CIFS share does. A line that
// is none is most likely a user's line read as a mount line: its mount name
// is then a password, which must never become a directory.
bool is_cifs_share(std::string_view share);

// The server of a share: its host part, between the leading "//" (or
// "\\\\") and the next separator; "" for a share that is none.
std::string_view share_server(std::string_view share);

// Whether two server names are the same host: DNS and NetBIOS names are
// compared without regard to case.
bool same_server(std::string_view a, std::string_view b);

// Why a share is never passed to the helper, or nullptr when it may be.
const char* share_problem(const char* share);

// Why a mount name is never mounted on, or nullptr when it may be: the
// mount point reaches the mount table as it is, and every program that
// prints the table shows it raw.
const char* mount_name_problem(const char* name);
