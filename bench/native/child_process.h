// Runs a benchmark's child process (POSIX): its standard output, exit code,
// wall and processor time and peak resident size, each the child's own.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Spawns a program with its standard output on a pipe, gathers that output until the pipe ends,
// then reaps the child for its status and resource usage. If the pipe or the spawn fails, the
// caller gets a default ChildRun with started false.
extern char** environ;

namespace kolvari::bench {

struct ChildRun {
    bool started = false;
    int exit_code = -1;  // -1 when it did not exit by itself
    double seconds = 0, cpu = 0;
    long peak_kb = 0;
    std::string output;
};

inline ChildRun run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, the read loop below would never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return {};
    }
    ChildRun r;
    r.started = true;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Reaping comes after draining, since a child blocked on a full pipe would never exit.
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // User plus system time: 1.6 s and 0.5 s give 2.1.
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peak_kb = usage.ru_maxrss;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace kolvari::bench
