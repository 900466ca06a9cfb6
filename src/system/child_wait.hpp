// SPDX-License-Identifier: MIT
// Waiting a bounded time for a started program to end, while reading what it
// writes: the mount helpers, the login's session program and the heal's runs
// of tarvik are all waited for this one way.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/types.h>

// Where a program's output goes as it comes, in pieces as read.
struct output_sink {
    void (*take)(void* context, const char* data, std::size_t size) = nullptr;
    void* context = nullptr;
};

// Milliseconds since start, by CLOCK_MONOTONIC.
long ms_since(const timespec& start);

// Whether the program has ended: by its pidfd, or where there is none (a
// kernel before 5.3) by a look at pid, an unreaped child of ours, which
// stays unreaped, so that its pid, and the id of the process group it
// leads, cannot name another process yet.
bool has_ended(int pidfd, pid_t pid);

// Waits until the program has ended, or for at most limit_ms, passing to
// sink what arrives on out_fd (-1: none) meanwhile. Whether it ended: a
// program that left the pipe to a process of its own must not hold us
// past its end, nor one that hangs past the limit. What is still in the
// pipe at its end is left for drain_output.
bool wait_for_end(int pidfd, pid_t pid, int out_fd, long limit_ms, const output_sink& sink);

enum class wait_outcome { ended, output_ended, timed_out };

// As wait_for_end, but it returns once out_fd has reached its end too: a
// program that has said its last word, and goes on with work of its own
// that no one waits for.
wait_outcome wait_for_end_or_output(int pidfd, pid_t pid, int out_fd, long limit_ms, const output_sink& sink);

// How long a killed child of ours is waited for before it is left to be
// reaped by whoever inherits it: one stuck in the kernel (on a request of a
// file system that never answers) does not end on SIGKILL, and no root
// wait, nor a lock held across it, may last as long as it does.
inline constexpr int kill_reap_grace_seconds = 2;

// Reaps pid, a child of ours, once it has ended, waiting at most limit_ms
// (its pidfd, or -1 to look now and then). Its wait status in *status when
// not null. False when it had not ended by then: it is left unreaped.
bool reap_within(int pidfd, pid_t pid, long limit_ms, int* status = nullptr);

// Passes to sink what is in the pipe now, without waiting.
void drain_output(int out_fd, const output_sink& sink);
