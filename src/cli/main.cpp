// fenwright-cli: the window's four commands, unprotect, create, the adds and deletes of many
// files, and the commands that read a map, from a script. The window's commands print its message
// on one line on standard output and the reason of a failure on standard error; the backup copy's
// boxes go to standard error too.
#include "FenwrightVersion.h"
#include "cli/Arguments.h"
#include "cli/ChangeCommands.h"
#include "cli/MapCommands.h"
#include "cli/PasswordInput.h"
#include "commands/ExecuteCommand.h"
#include "mpq/api/SFmpqapi.h"
#include "protection/Unprotect.h"
#include "support/Text.h"

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

void PrintReason(const std::string& reason) {
    std::fprintf(stderr, "fenwright-cli: %s\n",
                 reason.empty() ? "no reason was recorded" : reason.c_str());
}

// The password from standard input, or nothing after saying why not. Bytes of another
// encoding than UTF-8 would all come out as "?" in the digest, a password that no one typed;
// a closed input is no password, not an empty one.
std::optional<Text> PasswordFromInput() {
    const PasswordLine password = ReadPassword();
    const char* problem = password.closed          ? "no password: standard input is closed"
                          : password.tooLong       ? "the password line is longer than 64 KiB"
                          : !IsUtf8(password.text) ? "the password is not valid UTF-8"
                                                   : nullptr;
    if (problem) {
        std::fprintf(stderr, "fenwright-cli: %s\n%s\n", problem, UsageText().c_str());
        return std::nullopt;
    }
    return FromAnsi(password.text);
}

int UnprotectCommand(const ParsedArguments& arguments) {
    const auto password = PasswordFromInput();
    if (!password) {
        return 2;
    }
    const UnprotectResult result = UnprotectMap(FromAnsi(arguments.operands[0]), *password);
    switch (result.outcome) {
    case UnprotectOutcome::Unprotected:
        if (!arguments.Has("--quiet")) {
            std::printf("File Unprotected OK\n");
        }
        return 0;
    case UnprotectOutcome::NotProtected:
        std::printf("This map is not protected; nothing was changed\n");
        return 1;
    case UnprotectOutcome::WrongPassword:
        std::printf("Wrong password: the map was not protected with it; nothing was changed\n");
        return 1;
    case UnprotectOutcome::Failed:
        break;
    }
    std::printf("Error Unprotecting Your File; nothing was changed\n");
    PrintReason(result.reason);
    return 1;
}

int WindowCommand(ParsedArguments& parsed) {
    if (parsed.inputs.MPQChoice == 4) {
        const auto password = PasswordFromInput();
        if (!password) {
            return 2;
        }
        parsed.inputs.Pass = *password;
    }
    // The boxes shown on the way (the backup copy's warning and error) go to standard error,
    // the message box's presenter that the process starts with. A backup copy that was asked
    // for and failed stops the protect: no one is there to read its box.
    const std::optional<CommandOutcome> outcome = ExecuteCommand(parsed.inputs, FailedBackup::Stop);
    return outcome ? Report(*outcome, parsed.Has("--quiet")) : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A command is short: memory given back to the system mid-command is only asked for again
    // (each sector's coder allocates and frees its tables), page fault by page fault.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
    // A write past the file size limit (ulimit -f) then fails with EFBIG, and the change ends
    // as on a full disk, its bytes cut back, instead of the signal killing it midway.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedArguments parsed = ParseArguments(arguments);
    switch (parsed.outcome) {
    case ParseOutcome::Help:
        std::printf("%s\n", parsed.help.c_str());
        return 0;
    case ParseOutcome::Version:
        std::printf("fenwright-cli %s (%s)\n", FENWRIGHT_VERSION, sfmpq::SFMpqGetVersionString());
        return 0;
    case ParseOutcome::Wrong:
        return ReportWrongArguments(parsed.problem);
    case ParseOutcome::Command:
        break;
    }
    if (parsed.IsWindowCommand()) {
        return WindowCommand(parsed);
    }
    const std::string& command = parsed.command;
    if (command == "create") {
        return CreateCommand(parsed);
    }
    if (command == "add") {
        return AddManyCommand(parsed);
    }
    if (command == "delete") {
        return DeleteManyCommand(parsed);
    }
    if (command == "list") {
        return ListCommand(parsed);
    }
    if (command == "cat") {
        return CatCommand(parsed);
    }
    if (command == "extract") {
        return ExtractCommand(parsed);
    }
    if (command == "verify") {
        return VerifyCommand(parsed);
    }
    if (command == "info") {
        return InfoCommand(parsed);
    }
    if (command == "unprotect") {
        return UnprotectCommand(parsed);
    }
    return 2; // every command is one of the above
}
