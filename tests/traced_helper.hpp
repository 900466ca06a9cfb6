// SPDX-License-Identifier: MIT
// What the real mount helper hands the kernel, read with strace: this
// kernel has no CIFS, so each mount fails, after the call we want to see.
#pragma once

#include <string>
#include <vector>

#include "harness.hpp"

// Fails the test when strace or the real mount helper is missing.
void require_tracing();

// The real set-user-ID copy mounting nobody's shares of the private
// crd-file, traced into trace: as root for the user, or started by nobody
// with its bit honoured (strace -u). options add the environment and
// descriptors that the traced program starts with.
run_result traced_run(bool root_run, const std::string& calls, const std::string& trace, run_options options = {});

struct traced_mount {
    std::string source;
    std::string flags;
    std::string data;  // the option text, as the kernel gets it
    strings items;     // split at each comma
};

// Every CIFS mount(2) call of a trace.
std::vector<traced_mount> traced_mounts(const std::string& trace);

// How many items begin with prefix.
std::size_t items_starting(const strings& items, const std::string& prefix);
