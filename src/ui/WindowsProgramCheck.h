#pragma once
// Why a Windows program of the Wine prefix did not start, in words a user can act on.
#include <string>
#include <string_view>

// Each cause that holds, one a line: no wine on the search path, no prefix folder, no program at
// its path inside the prefix. When none holds, the start's own error.
std::string WhyWindowsProgramDidNotStart(std::string_view windowsProgram,
                                         const std::string& startError);
