// SPDX-License-Identifier: MIT
// What the real helper hands the kernel, read with strace: this kernel has
// no CIFS, so the mount fails, after the call we want to see.
#pragma once

#include <string>
#include <vector>

#include "harness.hpp"

// The real set-user-ID copy mounting nobody's shares of the private
// crd-file, traced into trace: as root for the user, or started by nobody
// with its bit honoured (strace -u).
run_result traced_run(bool root_run, const std::string& calls, const std::string& trace);

// One mount(2) call of type cifs, as strace wrote it (with -s 4096).
struct traced_mount {
    std::string source;
    std::string flags;
    strings data;  // the option items
};

std::vector<traced_mount> traced_mounts(const std::string& trace);

// How many of items begin with prefix.
std::size_t items_starting(const strings& items, const std::string& prefix);
