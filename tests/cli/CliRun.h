#pragma once
// fenwright-cli run as a script runs it: arguments, standard input, both outputs, the exit status,
// and the child's peak memory. A run that takes longer than the limit is killed and reported.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace cli_testing {

// The text's lines, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

struct CliRun {
    int status = -1; // -1 when the program did not exit by itself
    std::string out;
    std::string err;
    bool timedOut = false;
    long peakKilobytes = 0;
};

// Runs fenwright-cli in `folder` (the test's folder unless empty) with `input` on its standard
// input; killed after `seconds`. A `fileSizeLimit` is the child's RLIMIT_FSIZE, with SIGXFSZ at
// its default action, as a shell's `ulimit -f` leaves them.
inline CliRun RunCli(const std::vector<std::string>& arguments, const std::string& input = "",
                     int seconds = 30, const std::string& folder = "",
                     rlim_t fileSizeLimit = RLIM_INFINITY) {
    // Standard streams that the test runner left closed would be reused for the pipes below.
    for (int fd = ::open("/dev/null", O_RDWR); fd >= 0; fd = ::open("/dev/null", O_RDWR)) {
        if (fd > 2) {
            ::close(fd);
            break;
        }
    }
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    std::vector<std::string> all = {FENWRIGHT_CLI};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The child inherits the limit, which posix_spawn cannot set: the test's own soft limit is
    // lowered for the spawn only (the parent waits in it and writes nothing meanwhile).
    rlimit own{};
    ::getrlimit(RLIMIT_FSIZE, &own);
    if (fileSizeLimit != RLIM_INFINITY) {
        const rlimit lowered{fileSizeLimit, own.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, FENWRIGHT_CLI, &actions, &attributes, argv.data(), environ);
    ::setrlimit(RLIMIT_FSIZE, &own);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    CliRun run;
    // The program may end without reading its input: a closed pipe is no failure here.
    std::signal(SIGPIPE, SIG_IGN);
    if (spawned == 0 && !input.empty()) {
        [[maybe_unused]] const ssize_t written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (spawned == 0 && open > 0) {
        if (::poll(fds, 2, seconds * 1000) <= 0) {
            run.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buffer[65536];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    fds[i].fd = -1;
                    --open;
                } else {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    rusage usage{};
    if (spawned == 0 && ::wait4(child, &status, 0, &usage) == child) {
        run.peakKilobytes = usage.ru_maxrss;
        if (WIFEXITED(status) && !run.timedOut) {
            run.status = WEXITSTATUS(status);
        }
    }
    return run;
}

} // namespace cli_testing
