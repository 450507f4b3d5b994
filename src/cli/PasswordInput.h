#pragma once
// The password of the protect command, from standard input: never from the arguments, which
// other users of the machine can see.
#include <string>

struct PasswordLine {
    std::string text;     // without its line ending ("\n" or "\r\n")
    bool closed = false;  // standard input ended before any byte: no line at all
    bool tooLong = false; // longer than any password; `text` holds its start
};

// One line of standard input, at most 64 KiB of it (far past the longest password accepted,
// so that a long one is refused for its true length). When standard input is a terminal, asks
// for it on standard error and reads it without echo.
PasswordLine ReadPassword();
