// Special folders from the XDG user directories of a temporary home, and the open dialog over
// Qt's own dialog, answered from inside its modal loop.
#include "support/OpenClose.h"

#include "common/Fixtures.h"
#include "platform/dialog/OpenFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

// Test failures show texts as text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

std::string Narrow(const Text& text) {
    return ToAnsi(text);
}

// A home folder of its own, its desktop set in user-dirs.dirs; the old HOME comes back after.
class OwnHome {
  public:
    OwnHome() {
        if (const char* home = std::getenv("HOME")) {
            previousHome_ = home;
        }
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        fs::create_directories(folder_ / ".config");
        fs::create_directories(folder_ / "Desktop");
    }
    ~OwnHome() {
        if (previousHome_) {
            ::setenv("HOME", previousHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

    void SetDesktop(const std::string& line) const {
        WriteWholeFile(folder_ / ".config" / "user-dirs.dirs",
                       "XDG_DESKTOP_DIR=\"" + line + "\"\n");
    }
    fs::path path() const { return folder_.path(); }

  private:
    TempFolder folder_;
    std::optional<std::string> previousHome_;
};

TEST(SpecialFolders, TheDesktopComesWithoutItsSeparatorAndFolder16WithOne) {
    OwnHome home;
    const std::string desktop = (home.path() / "Desktop").string();
    EXPECT_EQ(Narrow(SpecialFolderPath(16)), desktop + "/");
    EXPECT_EQ(Narrow(DesktopFolder()), desktop);
    // A desktop that is the root keeps the separator it has, and gains one more.
    home.SetDesktop("/");
    EXPECT_EQ(Narrow(SpecialFolderPath(16)), "//");
    EXPECT_EQ(Narrow(DesktopFolder()), "/");
    EXPECT_EQ(SpecialFolderPath(5), Text());
    ::unsetenv("HOME");
    EXPECT_EQ(DesktopFolder(), Text());
}

// What a dialog showed, and how it was answered.
class OpenDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = InstallOpenDialogDriver([this](QFileDialog& dialog) {
            filters = dialog.nameFilters();
            folder = dialog.directory().canonicalPath();
            if (choose) {
                dialog.selectFile(QString::fromStdString(*choose));
                static_cast<QDialog&>(dialog).accept();
            } else {
                dialog.reject();
            }
        });
    }
    void TearDown() override { InstallOpenDialogDriver(previous_); }

    Text Show(const Text& filterList, const Text& startingFolder) {
        return ShowOpenDialog(nullptr, filterList, startingFolder, u"Choose");
    }
    static QString Canonical(const fs::path& path) {
        return QDir(QString::fromStdString(path.string())).canonicalPath();
    }

    OwnHome home;
    std::optional<std::string> choose; // the file to confirm; nothing: cancel
    QStringList filters;
    QString folder;

  private:
    OpenDialogDriver previous_;
};

TEST_F(OpenDialogTest, DefaultAndTheDesktopKeywordAreReplacedExactlyAsSpelt) {
    Show(u"Default", u"%%DESKTOP%%");
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("Text Files (*.txt) (")))
        << filters[0].toStdString();
    EXPECT_TRUE(filters[1].startsWith(QStringLiteral("All Files (*.*) (")))
        << filters[1].toStdString();
    EXPECT_EQ(folder, Canonical(home.path() / "Desktop"));

    // Other spellings are a list and a folder of their own: "default" holds no pattern, so no
    // filter, and "%%desktop%%" is a folder of that name in the current folder.
    fs::create_directories(home.path() / "%%desktop%%");
    const fs::path previous = fs::current_path();
    fs::current_path(home.path());
    Show(u"default", u"%%desktop%%");
    fs::current_path(previous);
    EXPECT_FALSE(filters.join(u' ').contains(QStringLiteral("Text Files")));
    EXPECT_EQ(folder, Canonical(home.path() / "%%desktop%%"));
}

TEST_F(OpenDialogTest, ConfirmingGivesThePathWithoutTheBufferBlanksCancellingNothing) {
    const fs::path map = home.path() / "Maps" / "(2) Echo Isles.w3m";
    fs::create_directories(map.parent_path());
    WriteWholeFile(map, "map");
    const Text list(u"All Files\0*.*\0", 15);
    choose = map.string();
    EXPECT_EQ(Narrow(Show(list, FromAnsi(map.parent_path().string()))), map.string());
    EXPECT_EQ(folder, Canonical(map.parent_path()));
    choose.reset();
    EXPECT_EQ(Show(list, FromAnsi(map.parent_path().string())), Text());

    // 254 characters fit the buffer; one more and the dialog fails, as it does on Windows.
    const std::string base = home.path().string() + "/";
    for (const std::size_t length : {254u, 255u}) {
        const fs::path deep =
            base + std::string(100, 'd') + "/" + std::string(length - base.size() - 101, 'f');
        fs::create_directories(deep.parent_path());
        WriteWholeFile(deep, "");
        choose = deep.string();
        EXPECT_EQ(Narrow(Show(list, Text())), length == 254 ? deep.string() : "") << length;
    }
}

} // namespace
