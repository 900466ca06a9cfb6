// SPDX-License-Identifier: MIT
// The one PATH a root program of ours is started with: nothing of the
// caller's environment reaches it, and a helper that runs another program
// by name finds the system's.
#pragma once

inline constexpr char safe_path_variable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
