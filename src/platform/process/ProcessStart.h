#pragma once
// Starting other programs: a separate process, given its arguments as a vector (never through a
// shell or a command line), not waited for and not left as a zombie.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a start gives: the new process's id, or why it did not start.
struct ProcessStart {
    std::int64_t processId = 0;
    std::string error; // empty when started
    bool Started() const { return error.empty(); }
};

// The first executable file of that name in the folders of PATH; a name with a "/" is taken as
// it stands when it is executable.
std::optional<std::filesystem::path> FindOnSearchPath(std::string_view program);

// Starts arguments[0] (looked up with FindOnSearchPath) with these arguments, in workingFolder
// when it is not empty, detached from this process. Started() once the program has been
// executed; an error when it could not be found or executed.
ProcessStart StartDetached(const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingFolder = {});

// Starts a Windows program of the Wine prefix through Wine: "wine <windowsProgram> <argument>",
// the argument (a path here, UTF-8) handed over as one Wine path ("Z:\..."), or left out when
// empty. Fails when windowsProgram (e.g. "C:\WinMPQ\WinMPQ.exe") is no file of the prefix or wine
// is not on the search path.
ProcessStart StartWindowsProgram(std::string_view windowsProgram, std::string_view argument);
