// The shell stand-in: the desktop folder from the XDG user directories, and ShellExecuteA over a
// stand-in xdg-open that records what it was given, the library's about page included.
#include "platform/shell/Shell.h"

#include "common/Fixtures.h"
#include "mpq/api/SFmpqapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

// Sets (or, with nullopt, unsets) an environment variable for the object's life.
class EnvironmentValue {
  public:
    // An unset variable leaves previous_ empty, which differs from one set to an empty string; the
    // destructor unsets the first and restores the second. Objects for the same variable may nest,
    // as each puts back the value it found.
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* previous = std::getenv(name)) {
            previous_ = previous;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~EnvironmentValue() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// Runs both steps, folder to item list and list to path. The two texts in parentheses tell a
// caller which step failed, and neither can be mistaken for an absolute path.
std::string DesktopPath() {
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list) != S_OK) {
        return "(failed)";
    }
    char path[MAX_PATH];
    const BOOL found = SHGetPathFromIDListA(list, path);
    // Freed before the result is looked at, so the list is released whether or not a path was
    // found.
    ILFree(list);
    return found ? std::string(path) : "(no path)";
}

// A home folder with its own XDG settings, and a stand-in xdg-open on PATH that writes its
// arguments, each followed by a NUL, to a file.
class ShellSandbox {
  public:
    // Unsetting both XDG variables keeps the settings of the user running the tests out. PATH
    // holds only the sandbox's bin folder, so an installed xdg-open isn't found, and there is none
    // until InstallXdgOpen is called.
    ShellSandbox()
        : home_("HOME", folder_.path().string()), config_("XDG_CONFIG_HOME", std::nullopt),
          cache_("XDG_CACHE_HOME", std::nullopt), path_("PATH", (folder_ / "bin").string()) {
        fs::create_directories(folder_ / "bin");
        fs::create_directories(folder_ / ".config");
    }
    const fs::path& home() const { return folder_.path(); }
    fs::path Record() const { return folder_ / "xdg-open-arguments"; }
    // Writes under another name and renames, so the record is complete as soon as it exists. mv
    // needs its full path because PATH leads only to the sandbox.
    void InstallXdgOpen() const {
        const std::string record = Record().string();
        WriteWholeFile(folder_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" +
                                                         record + ".part'\n/bin/mv '" + record +
                                                         ".part' '" + record + "'\n");
        fs::permissions(folder_ / "bin" / "xdg-open", fs::perms::owner_all);
    }
    // Gives an empty list if nothing was recorded within about 10 seconds. The record is removed
    // afterwards, so that the next call waits for a new start instead of reading the old one; a
    // test therefore calls this after each successful start.
    std::vector<std::string> WaitForArguments() const {
        for (int attempt = 0; attempt < 1000 && !fs::exists(Record()); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> arguments;
        const std::string bytes = fs::exists(Record()) ? ReadWholeFile(Record()) : std::string();
        std::size_t start = 0;
        // For "/a b" the record holds four characters and a NUL: find gives 4, the argument is
        // taken whole, and the search from 5 finds nothing more.
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos;
             start = end + 1) {
            arguments.push_back(bytes.substr(start, end - start));
        }
        fs::remove(Record());
        return arguments;
    }

  private:
    // Declared first because the variables below are built from its path. They are also destroyed
    // before it, so the environment no longer points into the folder when it goes.
    TempFolder folder_;
    EnvironmentValue home_;
    EnvironmentValue config_;
    EnvironmentValue cache_;
    EnvironmentValue path_;
};

} // namespace

TEST(Shell, DesktopDirectoryComesFromTheXdgUserDirectories) {
    ShellSandbox sandbox;
    const std::string home = sandbox.home().string();
    EXPECT_EQ(DesktopPath(), home + "/Desktop"); // no user-dirs.dirs at all

    struct Case {
        const char* lines;
        std::string expected;
    };
    // The first four are accepted: a comment line is skipped, $HOME is expanded, a trailing slash
    // is dropped and escaped quotes are unescaped. The other four fall back to Desktop in the home
    // folder: another key, a relative path, a variable that merely begins with $HOME, and a
    // missing closing quote.
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         home + "/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"/srv/shared desk/\"\n", "/srv/shared desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
        {"XDG_DESKTOP_DIR=\"$HOME/Say \\\"hi\\\"\"\n", home + "/Say \"hi\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOMEWORK/desk\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/unclosed\n", home + "/Desktop"},
    };
    for (const Case& each : cases) {
        // The file changes on every round within one process, so the answer has to be read anew
        // each time and not remembered.
        WriteWholeFile(sandbox.home() / ".config" / "user-dirs.dirs", each.lines);
        EXPECT_EQ(DesktopPath(), each.expected) << each.lines;
    }

    // XDG_CONFIG_HOME counts when it is absolute.
    TempFolder config;
    WriteWholeFile(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n");
    EnvironmentValue configured("XDG_CONFIG_HOME", config.path().string());
    // The file in .config still holds the unclosed last case, which would give Desktop, so this
    // answer can only come from the configured folder. $HOME in it still means the home folder.
    EXPECT_EQ(DesktopPath(), home + "/Elsewhere");
    WriteWholeFile(sandbox.home() / ".config" / "user-dirs.dirs",
                   "XDG_DESKTOP_DIR=\"$HOME/FromHome\"\n");
    EnvironmentValue relative("XDG_CONFIG_HOME", "relative/config");
    // A relative XDG_CONFIG_HOME is passed over in favour of .config in the home folder, even
    // though the absolute value set before is still waiting to be restored.
    EXPECT_EQ(DesktopPath(), home + "/FromHome");
}

TEST(Shell, OtherFoldersLongPathsAndNullListsFail) {
    ShellSandbox sandbox;
    // Any value that isn't null will do: it shows that a failing call resets the list to null. It
    // is never used as a list.
    LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(&sandbox);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0, &list), E_INVALIDARG);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 5, &list), E_INVALIDARG);
    char path[MAX_PATH];
    EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
    ILFree(nullptr);

    // The slash and MAX_PATH - 2 letters make MAX_PATH - 1 characters, which with the closing NUL
    // fill the buffer exactly. With the usual MAX_PATH of 260 that is 259 characters.
    const std::string longest = "/" + std::string(MAX_PATH - 2, 'd');
    WriteWholeFile(sandbox.home() / ".config" / "user-dirs.dirs",
                   "XDG_DESKTOP_DIR=\"" + longest + "\"\n");
    EXPECT_EQ(DesktopPath(), longest);
    WriteWholeFile(sandbox.home() / ".config" / "user-dirs.dirs",
                   "XDG_DESKTOP_DIR=\"" + longest + "d\"\n");
    // One letter more leaves no room for the NUL. The folder itself is still found, so it is the
    // conversion to a path that fails. The folder needn't exist in either case.
    EXPECT_EQ(DesktopPath(), "(no path)");

    EnvironmentValue noHome("HOME", std::nullopt);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list), E_FAIL);
}

TEST(Shell, OpensFilesAndAddressesWithXdgOpenAsOneArgument) {
    ShellSandbox sandbox;
    sandbox.InstallXdgOpen();
    fs::create_directories(sandbox.home() / "My Maps");
    // The files have to exist, because a missing one is answered with SE_ERR_FNF before anything
    // is opened.
    WriteWholeFile(sandbox.home() / "My Maps" / "a b.w3m", "");
    WriteWholeFile(sandbox.home() / "My Maps" / "-a b.w3m", "");
    struct Case {
        const char* verb;
        std::string file;
        std::string received;
    };
    const std::string maps = (sandbox.home() / "My Maps").string();
    // No verb and "open" in either case mean the same, and a folder opens like a file. The blank
    // and $(id) in the address must arrive unchanged, which they wouldn't if a shell read the
    // command.
    const Case cases[] = {
        {nullptr, maps + "/a b.w3m", maps + "/a b.w3m"},
        {"open", "https://example.org/a b?c=$(id)", "https://example.org/a b?c=$(id)"},
        {"OPEN", maps, maps},
    };
    for (const Case& each : cases) {
        // ShellExecuteA reports success with a value above 32; smaller values are error codes.
        EXPECT_GT(
            ShellExecuteA(nullptr, each.verb, each.file.c_str(), nullptr, nullptr, SW_SHOWNORMAL),
            32)
            << each.file;
        EXPECT_EQ(sandbox.WaitForArguments(), std::vector<std::string>{each.received}) << each.file;
    }
    // A relative name is made absolute, so that "-a b.w3m" can't be taken for an option.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process. It is put back right after the call, and
    // EXPECT rather than ASSERT makes sure that line is reached even on failure.
    fs::current_path(maps);
    EXPECT_GT(ShellExecuteA(nullptr, nullptr, "-a b.w3m", nullptr, nullptr, SW_SHOWNORMAL), 32);
    fs::current_path(previous);
    EXPECT_EQ(sandbox.WaitForArguments(), std::vector<std::string>{maps + "/-a b.w3m"});
}

TEST(Shell, ShellExecuteFailsAsWindowsDoes) {
    ShellSandbox sandbox;
    sandbox.InstallXdgOpen();
    EXPECT_EQ(ShellExecuteA(nullptr, nullptr, "/no/such/file", nullptr, nullptr, SW_SHOWNORMAL),
              SE_ERR_FNF);
    EXPECT_EQ(ShellExecuteA(nullptr, nullptr, nullptr, nullptr, nullptr, SW_SHOWNORMAL),
              SE_ERR_FNF);
    // xdg-open is installed at this point, so the refusal comes from the verb. The call after the
    // removal uses no verb and gets the same code because there is nothing to open the address
    // with.
    EXPECT_EQ(
        ShellExecuteA(nullptr, "print", "https://example.org", nullptr, nullptr, SW_SHOWNORMAL),
        SE_ERR_NOASSOC);
    fs::remove(sandbox.home() / "bin" / "xdg-open");
    EXPECT_EQ(
        ShellExecuteA(nullptr, nullptr, "https://example.org", nullptr, nullptr, SW_SHOWNORMAL),
        SE_ERR_NOASSOC);
    // None of the refused calls may have reached xdg-open, which would have left a record.
    EXPECT_FALSE(fs::exists(sandbox.Record()));
}

TEST(Shell, AboutAddressWritesTheLibrarysPageToTheCacheAndOpensIt) {
    ShellSandbox sandbox;
    sandbox.InstallXdgOpen();
    TempFolder cache;
    EnvironmentValue configured("XDG_CACHE_HOME", cache.path().string());

    EXPECT_GT(
        ShellExecuteA(nullptr, nullptr, "res://sfmpq.dll/about", nullptr, nullptr, SW_SHOWNORMAL),
        32);
    const fs::path page = cache / "fenwright" / "sfmpq-about.html";
    // xdg-open is given the written file, not the res: address.
    EXPECT_EQ(sandbox.WaitForArguments(), std::vector<std::string>{page.string()});
    const std::string html = ReadWholeFile(page);
    EXPECT_NE(html.find("SFmpq"), std::string::npos);
    EXPECT_NE(html.find("StormLib"), std::string::npos);
    std::string version = sfmpq::SFMpqGetVersionString();
    for (std::size_t at; (at = version.find('&')) != std::string::npos;) {
        version.replace(at, 1, "&amp;");
    }
    EXPECT_NE(html.find(version), std::string::npos) << html;

    // Without a cache folder of its own, the page goes to ~/.cache.
    EnvironmentValue unset("XDG_CACHE_HOME", std::nullopt);
    // The address is matched without regard to case.
    EXPECT_GT(
        ShellExecuteA(nullptr, nullptr, "RES://SFMPQ.DLL/ABOUT", nullptr, nullptr, SW_SHOWNORMAL),
        32);
    const fs::path homePage = sandbox.home() / ".cache" / "fenwright" / "sfmpq-about.html";
    EXPECT_EQ(sandbox.WaitForArguments(), std::vector<std::string>{homePage.string()});
    EXPECT_TRUE(fs::is_regular_file(homePage));

    // A cache that can't be written: the page can't be shown.
    EnvironmentValue blocked("XDG_CACHE_HOME", (cache / "fenwright" / "sfmpq-about.html").string());
    // XDG_CACHE_HOME now names the page written by the first call. That is a regular file, so no
    // folder can be created beneath it, whatever permissions the tests run with.
    EXPECT_EQ(
        ShellExecuteA(nullptr, nullptr, "res://sfmpq.dll/about", nullptr, nullptr, SW_SHOWNORMAL),
        SE_ERR_ACCESSDENIED);
}
