#include "cli/PasswordInput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t kLongestLine = 64 * 1024;

// Byte by byte, so that nothing after the line is taken from standard input.
PasswordLine ReadLine() {
    PasswordLine line;
    char byte = 0;
    bool any = false;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            line.closed = !any;
            break;
        }
        any = true;
        if (byte == '\n') {
            break;
        }
        if (line.text.size() == kLongestLine) {
            line.tooLong = true;
            break;
        }
        line.text += byte;
    }
    if (!line.tooLong && !line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
    }
    return line;
}

// The terminal's settings while echo is off, so that an interrupt gives the echo back.
termios savedTerminal{};

void RestoreTerminalAndStop(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

PasswordLine ReadPassword() {
    if (!::isatty(STDIN_FILENO)) {
        return ReadLine();
    }
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    const bool quiet = ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (quiet) {
        std::signal(SIGINT, RestoreTerminalAndStop);
        std::signal(SIGTERM, RestoreTerminalAndStop);
        std::signal(SIGHUP, RestoreTerminalAndStop);
        termios silent = savedTerminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL; // the Enter key still moves to the next line
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    PasswordLine password = ReadLine();
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
    return password;
}
