/*
 * Maps paths between Windows drive letters and this platform. UnixPathFromWindows follows the
 * drive's link in the prefix, then resolves one name at a time, each result being the folder in
 * which the next name is looked up. WindowsPathFromUnix never consults the prefix and puts every
 * path on Z:, so a C: path sent through both comes back as a Z: path.
 */
#include "platform/wine/WinePrefix.h"

#include "platform/wine/IgnoreCase.h"

#include <cstdlib>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace wine {

namespace {

// Empty names are dropped, so "\Games\\Maps/" gives "Games" and "Maps".
std::vector<std::string> SplitNames(std::string_view path) {
    std::vector<std::string> names;
    std::string name;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!name.empty()) {
                names.push_back(name);
            }
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty()) {
        names.push_back(name);
    }
    return names;
}

// The folder's entry of that name: exact when it exists, else the first entry that matches
// without regard to case, else the name as it stands.
fs::path ResolveName(const fs::path& folder, const std::string& name) {
    std::error_code error;
    fs::path exact = folder / name;
    // symlink_status does not follow links, so a link whose target is missing still counts as the
    // exact entry.
    if (fs::exists(fs::symlink_status(exact, error))) {
        return exact;
    }
    // A folder that is missing or can't be read ends the loop at once, and the name is appended as
    // given. If "Map" and "MAP" both match, the directory's own order decides.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (SameIgnoringCase(it->path().filename().string(), name)) {
            return it->path();
        }
    }
    return exact;
}

} // namespace

fs::path PrefixFolder() {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) {
        return fs::path(prefix);
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return fs::path(home) / ".wine";
    }
    return {};
}

bool IsWindowsPath(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::optional<fs::path> UnixPathFromWindows(std::string_view windowsPath) {
    if (!IsWindowsPath(windowsPath)) {
        return std::nullopt;
    }
    const fs::path prefix = PrefixFolder();
    if (prefix.empty()) {
        return std::nullopt;
    }
    // Drive links have lower-case names, and the lookup is case-sensitive: "C:\Maps" needs
    // "dosdevices/c:".
    const std::string drive{LowerAscii(windowsPath[0]), ':'};
    std::error_code error;
    // The drive link is followed here, so that "..", and names matched below, stay on the drive.
    fs::path current = fs::canonical(prefix / "dosdevices" / drive, error);
    if (error || !fs::is_directory(current, error)) {
        return std::nullopt;
    }
    const fs::path driveRoot = current;
    for (const std::string& name : SplitNames(windowsPath.substr(2))) {
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // ".." at the drive's root stays there, so "C:\..\a" is the same as "C:\a". Elsewhere
            // it drops the last name from the path, even when that name is a link.
            if (current != driveRoot) {
                current = current.parent_path();
            }
            continue;
        }
        current = ResolveName(current, name);
    }
    return current;
}

std::string WindowsPathFromUnix(const fs::path& unixPath) {
    std::error_code error;
    fs::path absolute = unixPath.is_absolute() ? unixPath : fs::absolute(unixPath, error);
    if (error) {
        absolute = unixPath;
    }
    std::string windows = "Z:";
    for (char c : absolute.lexically_normal().string()) {
        windows += (c == '/') ? '\\' : c;
    }
    // Only an empty path leaves the bare drive here; "/" has already become "Z:\".
    if (windows == "Z:") {
        windows += '\\';
    }
    return windows;
}

} // namespace wine
