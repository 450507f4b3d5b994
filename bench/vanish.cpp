// Runs a command and makes its archive vanish while the command works on it: when the first new
// file appears in the archive's folder (the change being written), or at the archive's Nth open,
// it stops the command, removes the archive and lets the command go on. Prints what the command
// printed; exits with the command's status, or 3 when the moment never came.
//
//   vanish ARCHIVE (create | open:N) PROGRAM [ARGUMENT...]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vanish ARCHIVE (create | open:N) PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const fs::path archive = fs::absolute(argv[1]);
    const std::string moment = argv[2];
    const bool atCreate = moment == "create";
    const int atOpen = moment.rfind("open:", 0) == 0 ? std::stoi(moment.substr(5)) : 0;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, archive.parent_path().c_str(),
                                       IN_CREATE | IN_OPEN | IN_MOVED_TO) < 0) {
        std::perror("vanish: inotify");
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    bool vanished = false;
    int opens = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 5) <= 0 || vanished) {
            continue;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got && !vanished;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? event->name : "";
            const bool isArchive = name == archive.filename().string();
            if ((atCreate && (event->mask & IN_CREATE) && !isArchive) ||
                (atOpen > 0 && (event->mask & IN_OPEN) && isArchive && ++opens == atOpen)) {
                kill(child, SIGSTOP);
                fs::remove(archive);
                kill(child, SIGCONT);
                vanished = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!vanished) {
        std::fprintf(stderr, "vanish: the moment never came\n");
        return 3;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
