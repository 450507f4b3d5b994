#pragma once
// The Wine prefix: where the game's settings, folders and tools live on this platform, and the
// mapping between its Windows paths and the paths here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wine {

// The folder named by WINEPREFIX, else ".wine" in the home folder; empty when neither is known.
std::filesystem::path PrefixFolder();

// True for a path that starts with a drive letter and a colon ("C:\...", "c:/...", "Z:").
bool IsWindowsPath(std::string_view path);

// The path here of a Windows path (UTF-8), through the prefix's dosdevices/ drive links. "\" and
// "/" both separate names; each name is taken as it stands when it exists, else the first entry of
// the folder that matches it without regard to letter case, else as it stands (so a path that
// does not exist yet still maps). Empty when the text is no Windows path or its drive is not
// mapped.
std::optional<std::filesystem::path> UnixPathFromWindows(std::string_view windowsPath);

// The Windows path under which a Windows program sees a path here: drive Z: with backslashes. A
// relative path is taken from the current folder first.
std::string WindowsPathFromUnix(const std::filesystem::path& unixPath);

} // namespace wine
