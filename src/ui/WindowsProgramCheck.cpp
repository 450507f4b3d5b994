/*
 * Looks for the causes of a failed start by testing the search path and then the Wine prefix. The
 * two tests are independent, but those on the prefix form a chain: a missing prefix hides the
 * check for the program inside it. The result therefore has at most two causes, one a line.
 */
#include "ui/WindowsProgramCheck.h"

#include "platform/process/ProcessStart.h"
#include "platform/wine/WinePrefix.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

std::string WhyWindowsProgramDidNotStart(std::string_view windowsProgram,
                                         const std::string& startError) {
    std::string causes;
    auto add = [&causes](const std::string& cause) {
        causes += (causes.empty() ? "" : "\n") + cause;
    };
    if (!FindOnSearchPath("wine")) {
        add("wine is not on the search path (PATH): Windows programs run through Wine.");
    }
    const fs::path prefix = wine::PrefixFolder();
    // With an error code the file tests return false on failure instead of throwing, so a path
    // that cannot be examined counts as missing.
    std::error_code error;
    if (prefix.empty()) {
        add("There is no Wine prefix: neither WINEPREFIX nor a home folder is set.");
    } else if (!fs::is_directory(prefix, error)) {
        add("There is no Wine prefix at " + prefix.string() + " (WINEPREFIX, else ~/.wine).");
    } else {
        const std::optional<fs::path> program = wine::UnixPathFromWindows(windowsProgram);
        if (!program) {
            add("The Wine prefix " + prefix.string() + " has no drive for " +
                std::string(windowsProgram) + ".");
        } else if (!fs::is_regular_file(*program, error)) {
            add("There is no " + std::string(windowsProgram) +
                " in the Wine prefix: " + program->string() + " does not exist.");
        }
    }
    return causes.empty() ? startError : causes;
}
