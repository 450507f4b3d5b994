#include "platform/shell/Shell.h"

#include "FenwrightVersion.h"
#include "platform/process/ProcessStart.h"
#include "platform/shell/AboutPage.h"
#include "platform/wine/IgnoreCase.h"
#include "platform/wine/WinePrefix.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

// Defined only here: callers see an incomplete type, so they can hold and pass the pointer but not
// copy or delete the list themselves.
struct ITEMIDLIST {
    std::string path;
};

namespace {

constexpr std::string_view kAboutAddress = "res://sfmpq.dll/about";

std::optional<std::string> HomeFolder() {
    const char* home = std::getenv("HOME");
    return (home && *home) ? std::optional<std::string>(home) : std::nullopt;
}

// XDG_DESKTOP_DIR of a user-dirs.dirs file: "$HOME/..." or an absolute path, in double quotes,
// "\" escaping the next character. Nothing when the file has no usable line.
std::optional<std::string> DesktopFromUserDirs(const fs::path& file,
                                               const std::optional<std::string>& home) {
    std::error_code error;
    // When the size can't be read, file_size gives the largest value of its type, so that failure
    // is refused by the 1 MiB bound too.
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > (1u << 20)) {
        return std::nullopt;
    }
    std::ifstream stream(file);
    std::string line;
    std::optional<std::string> desktop;
    while (std::getline(stream, line)) {
        const std::string_view key = "XDG_DESKTOP_DIR=\"";
        const std::size_t start = line.find_first_not_of(" \t");
        // The key includes the opening quote, so an unquoted value doesn't match, nor does a
        // commented line, which starts with "#".
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (std::size_t i = start + key.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) {
            continue;
        }
        // "$HOME" must be a whole name: with home "/home/u", "$HOME/Desk" becomes "/home/u/Desk",
        // while "$HOMEX/Desk" falls to the next branch and is dropped as not absolute.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            if (!home) {
                continue;
            }
            value = *home + value.substr(5);
        } else if (value.empty() || value.front() != '/') {
            continue;
        }
        while (value.size() > 1 && value.back() == '/') {
            value.pop_back();
        }
        desktop = value; // the last line counts, as when the shell reads the file
    }
    return desktop;
}

// A relative XDG_CONFIG_HOME is passed over for ~/.config. Without a home folder, an absolute
// desktop path from the file can still be the answer.
std::optional<std::string> DesktopDirectory() {
    const std::optional<std::string> home = HomeFolder();
    fs::path config;
    if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured && *configured == '/') {
        config = configured;
    } else if (home) {
        config = fs::path(*home) / ".config";
    }
    if (!config.empty()) {
        if (auto desktop = DesktopFromUserDirs(config / "user-dirs.dirs", home)) {
            return desktop;
        }
    }
    if (!home) {
        return std::nullopt;
    }
    return (fs::path(*home) / "Desktop").string();
}

// An address with a scheme of two or more letters ("https:", "file:"); "C:" is a drive.
bool IsAddress(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // The first character must be a letter, so "./a:b" stays a file name, and so does
        // "maps/a:b", because "/" is not allowed before the colon.
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return false;
        }
    }
    return true;
}

// The error from create_directories needs no check of its own: without the folder the stream fails
// to open and stays failed. Closing before the test flushes the page, so a full disk also gives
// false.
bool WriteAboutPage(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream page(path, std::ios::binary | std::ios::trunc);
    page << AboutPageHtml(FENWRIGHT_MPQ_VERSION);
    page.close();
    return static_cast<bool>(page);
}

} // namespace

HRESULT SHGetSpecialFolderLocation(HWND /*owner*/, int folder, LPITEMIDLIST* list) {
    if (list == nullptr) {
        return E_INVALIDARG;
    }
    *list = nullptr;
    // *list is already null here, so after either failure below the caller holds a pointer that
    // ILFree accepts.
    if (folder != CSIDL_DESKTOPDIRECTORY) {
        return E_INVALIDARG;
    }
    std::optional<std::string> desktop = DesktopDirectory();
    if (!desktop) {
        return E_FAIL;
    }
    *list = new ITEMIDLIST{std::move(*desktop)};
    return S_OK;
}

BOOL SHGetPathFromIDListA(const ITEMIDLIST* list, char* path) {
    // The NUL counts towards the limit, so the longest path that fits has 259 bytes. A refused
    // call leaves the buffer untouched.
    if (list == nullptr || path == nullptr || list->path.size() + 1 > MAX_PATH) {
        return 0;
    }
    std::memcpy(path, list->path.c_str(), list->path.size() + 1);
    return 1;
}

void ILFree(LPITEMIDLIST list) {
    delete list;
}

HINSTANCE ShellExecuteA(HWND /*owner*/, const char* verb, const char* file,
                        const char* /*parameters*/, const char* directory, int /*showCommand*/) {
    if (verb != nullptr && *verb != '\0' && !wine::SameIgnoringCase(verb, "open")) {
        return SE_ERR_NOASSOC;
    }
    if (file == nullptr || *file == '\0') {
        return SE_ERR_FNF;
    }
    std::error_code error;
    std::string target;
    // Tested before IsAddress, which would accept "res:" as a scheme and send the text to xdg-open
    // unchanged.
    if (wine::SameIgnoringCase(file, kAboutAddress)) {
        const fs::path page = AboutPagePath();
        if (page.empty() || !WriteAboutPage(page)) {
            return SE_ERR_ACCESSDENIED;
        }
        target = page.string();
    } else if (IsAddress(file)) {
        target = file;
    } else {
        std::optional<fs::path> path = wine::IsWindowsPath(file) ? wine::UnixPathFromWindows(file)
                                                                 : std::optional<fs::path>(file);
        if (!path || !fs::exists(*path, error)) {
            return SE_ERR_FNF;
        }
        // Absolute, so that a name starting with "-" can't be taken for an option.
        target = fs::absolute(*path, error).string();
    }
    // Checked before the start, so that a missing xdg-open gets its own code instead of the one
    // for a failed start.
    if (!FindOnSearchPath("xdg-open")) {
        return SE_ERR_NOASSOC;
    }
    fs::path folder;
    if (directory != nullptr && fs::is_directory(directory, error)) {
        folder = directory;
    }
    const ProcessStart started = StartDetached({"xdg-open", target}, folder);
    return started.Started() ? kShellExecuteSucceeded : SE_ERR_ACCESSDENIED;
}
