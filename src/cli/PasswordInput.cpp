#include "cli/PasswordInput.h"

#include "cli/Arguments.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// Longer lines are kept only in part: twenty characters of four bytes each are 80 bytes, so
// the cut password is still refused as too long.
constexpr std::size_t kLongestLine = 512;

std::string ReadLine() {
    std::string line;
    char byte = 0;
    while (line.size() < kLongestLine) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || byte == '\n') {
            break;
        }
        line += byte;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // A cut line may end inside a character: that part goes, so that the rest is still UTF-8.
    if (line.size() == kLongestLine) {
        for (int dropped = 0; dropped < 3 && !line.empty() && !IsUtf8(line); ++dropped) {
            line.pop_back();
        }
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

std::string ReadPassword() {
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
    std::string password = ReadLine();
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
    return password;
}
