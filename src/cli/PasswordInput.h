#pragma once
// The password of the protect command, from standard input: never from the arguments, which
// other users of the machine can see.
#include <string>

// One line of standard input without its line ending ("\n" or "\r\n"), at most a few hundred
// bytes of it (far past the longest password accepted). When standard input is a terminal,
// asks for it on standard error and reads it without echo.
std::string ReadPassword();
