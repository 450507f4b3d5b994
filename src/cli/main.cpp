// fenwright-cli: the window's four commands from a script. The message goes to standard output
// on one line; the backup copy's boxes go to standard error.
#include "cli/Arguments.h"
#include "cli/PasswordInput.h"
#include "support/Text.h"
#include "ui/ExecuteCommand.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool IsSuccess(const Text& message) {
    static const std::array<Text, 4> successes = {
        u"File Added OK", u"File renamed OK", u"File deleted OK", u"File Protected Sucessfully"};
    for (const Text& success : successes) {
        if (message == success) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedArguments parsed = ParseArguments(arguments);
    if (parsed.outcome == ParseOutcome::Help) {
        std::printf("%s\n", kUsage);
        return 0;
    }
    if (parsed.outcome == ParseOutcome::Wrong) {
        std::fprintf(stderr, "fenwright-cli: %s\n%s\n", parsed.problem.c_str(), kUsage);
        return 2;
    }
    if (parsed.inputs.MPQChoice == 4) {
        const std::string password = ReadPassword();
        // Bytes of another encoding would all come out as "?" in the digest: a map locked with
        // a password that no one typed.
        if (!IsUtf8(password)) {
            std::fprintf(stderr, "fenwright-cli: the password is not valid UTF-8\n%s\n", kUsage);
            return 2;
        }
        parsed.inputs.Pass = FromAnsi(password);
    }
    // The boxes shown on the way (the backup copy's warning and error) go to standard error,
    // the message box's presenter that the process starts with.
    const std::optional<Text> message = ExecuteCommand(parsed.inputs);
    if (!message) {
        return 1;
    }
    std::printf("%s\n", ToAnsi(*message).c_str());
    return IsSuccess(*message) ? 0 : 1;
}
