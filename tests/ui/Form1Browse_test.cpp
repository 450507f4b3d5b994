// The two browse buttons over the real open dialog (Qt's own, driven from inside its modal
// loop), the install folder read from a Wine registry file of a temporary prefix, and the
// Desktop folder of a temporary home.
#include "UiTestSupport.h"

#include "common/Fixtures.h"
#include "common/TemporaryWinePrefix.h"
#include "platform/dialog/OpenFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::TemporaryWinePrefix;
using ui_testing::ScopedEnvironment;

// What one dialog showed when it opened.
struct DialogSeen {
    QString title;
    // Runs parallel to `patterns`: the same index means the same filter in both.
    QStringList descriptions;
    QString selectedDescription;
    QString folder;
    std::vector<QStringList> patterns; // per filter, as the dialog matches them
};

// A filter as the dialog holds it: "<description> (<patterns>)".
QString Description(const QString& filter) {
    // The last " (" is the one to cut at, as a description can hold parentheses itself: "Maps
    // (*.w3m) (*.w3m)" gives "Maps (*.w3m)". Without any match the position is -1 and left returns
    // the whole text.
    return filter.left(filter.lastIndexOf(QStringLiteral(" (")));
}
QStringList Patterns(const QString& filter) {
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    // Drops both parentheses, so the closing one must be the last character. "All Files (*)" has
    // 13 characters with the opening one at 10, which leaves 13 - 10 - 2 = 1 character, "*".
    return filter.mid(open + 1, filter.size() - open - 2).split(QLatin1Char(' '));
}
// The description of the filter in use. Qt gives it with or without its details, depending on
// its version and on HideNameFilterDetails.
QString SelectedDescription(const QFileDialog& dialog) {
    const QString selected = dialog.selectedNameFilter();
    for (const QString& filter : dialog.nameFilters()) {
        // Compares with the full and the shortened form, and returns the shortened one either way,
        // so the tests do not depend on the Qt version.
        if (filter == selected || Description(filter) == selected) {
            return Description(filter);
        }
    }
    return QStringLiteral("(none)");
}
// The converted pattern is anchored at both ends, so "*.w3m" does not match "a.w3m.bak". An empty
// list matches nothing.
bool Matches(const QStringList& patterns, const QString& fileName) {
    for (const QString& pattern : patterns) {
        const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(pattern));
        if (wildcard.match(fileName).hasMatch()) {
            return true;
        }
    }
    return false;
}

// Runs the browse buttons with a home, a configuration folder and a Wine prefix of its own. Each
// dialog is recorded in `seen` and then answered by Drive, so a test clicks first and looks at the
// records afterwards.
class BrowseTest : public ui_testing::WindowTest {
  protected:
    void SetUp() override {
        fs::create_directories(home.path() / "Desktop");
        fs::create_directories(home.path() / "config");
        installFolder = prefix.DriveC() / "Program Files" / "Warcraft III";
        fs::create_directories(installFolder / "Maps");
        // Comes after the folders are made, so that code run while the main window is set up
        // already finds them.
        WindowTest::SetUp();
        previousDriver_ = InstallOpenDialogDriver([this](QFileDialog& dialog) { Drive(dialog); });
    }
    void TearDown() override {
        // The installed driver captures this fixture, so it must be replaced before the fixture is
        // destroyed.
        InstallOpenDialogDriver(previousDriver_);
        WindowTest::TearDown();
    }

    void SetInstallPath(const std::string& windowsPath) {
        // The path is written as it stands, so callers pass it with the registry file's doubled
        // backslashes: "C:\\\\Program Files" in the source is C:\\Program Files in the file and
        // means C:\Program Files.
        prefix.WriteRegistry("user.reg",
                             "[Software\\\\Blizzard Entertainment\\\\Warcraft III] 1700000000\n"
                             "#time=1da0000000000000\n\"InstallPath\"=\"" +
                                 windowsPath + "\"\n\n");
    }

    // Clicks the button; the dialog is answered by `answer` (nothing: cancel).
    void Click(const char* button, std::function<void(QFileDialog&)> answer = {}) {
        // Set on every click, so an answer from an earlier click never carries over to the next
        // dialog.
        answer_ = std::move(answer);
        QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
    }

    // The position counts from 1, so 2 picks nameFilters().at(1). Both arguments are captured by
    // value, because the returned function runs after this call has ended.
    static std::function<void(QFileDialog&)> ChooseUnder(int filterPosition, fs::path file) {
        return [filterPosition, file](QFileDialog& dialog) {
            dialog.selectNameFilter(dialog.nameFilters().at(filterPosition - 1));
            dialog.selectFile(QString::fromStdString(file.string()));
            // accept is protected in QFileDialog but public in QDialog; being virtual, it still
            // runs the file dialog's own version through the base.
            static_cast<QDialog&>(dialog).accept(); // QFileDialog::accept, as OK is pressed
        };
    }

    // The canonical path resolves links, as Drive does for the dialog's folder. It is empty for a
    // folder that does not exist, so the folder compared against must have been created.
    QString Folder(const fs::path& path) const {
        return QDir(QString::fromStdString(path.string())).canonicalPath();
    }

    // The order of these members matters: the two variables below take their values from home,
    // which must be constructed first and outlive them.
    TempFolder home;
    ScopedEnvironment homeVariable{"HOME", home.path().string()};
    ScopedEnvironment configVariable{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    TemporaryWinePrefix prefix;
    fs::path installFolder;
    std::vector<DialogSeen> seen;

  private:
    // The dialog is recorded before it is answered, as an answer may change the selected filter.
    // Some answer must follow, or the dialog's modal loop would go on waiting.
    void Drive(QFileDialog& dialog) {
        DialogSeen shown{dialog.windowTitle(),
                         {},
                         SelectedDescription(dialog),
                         dialog.directory().canonicalPath(),
                         {}};
        for (const QString& filter : dialog.nameFilters()) {
            shown.descriptions << Description(filter);
            shown.patterns.push_back(Patterns(filter));
        }
        seen.push_back(shown);
        if (answer_) {
            answer_(dialog);
        } else {
            dialog.reject();
        }
    }

    std::function<void(QFileDialog&)> answer_;
    OpenDialogDriver previousDriver_;
};

TEST_F(BrowseTest, EachButtonOpensItsDialogInTheInstallFolderAndCancelKeepsTheBox) {
    SetInstallPath("C:\\\\Program Files\\\\Warcraft III");
    // Both boxes get a text first, so that a cancel that cleared or replaced it would show.
    Find<QLineEdit>("MPQFile")->setText("kept map");
    Find<QLineEdit>("Add1")->setText("kept file");
    Click("Browse0");
    Click("Browse1");

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Choose MPQ");
    EXPECT_EQ(seen[0].descriptions,
              QStringList({"Warcraft III Maps (*.w3m, *.w3x)",
                           "All MPQ Archives (*.mpq, *.scm, *.scx, *.w3m, *.w3x)", "All Files"}));
    EXPECT_EQ(seen[1].title, "Choose file to add to MPQ");
    EXPECT_EQ(seen[1].descriptions, QStringList({"Common Files To Add", "All Files"}));
    for (const DialogSeen& dialog : seen) {
        EXPECT_EQ(dialog.folder, Folder(installFolder)) << dialog.title.toStdString();
    }
    EXPECT_EQ(Find<QLineEdit>("MPQFile")->text(), "kept map");
    EXPECT_EQ(Find<QLineEdit>("Add1")->text(), "kept file");
}

TEST_F(BrowseTest, FiltersMatchTheirPatternsAndAllFilesMatchesEveryFile) {
    Click("Browse0");
    Click("Browse1");
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[0].patterns.size(), 3u);
    ASSERT_EQ(seen[1].patterns.size(), 2u);
    const auto& maps = seen[0].patterns[0];
    const auto& archives = seen[0].patterns[1];
    const auto& common = seen[1].patterns[0];
    EXPECT_TRUE(Matches(maps, "(4)Lost Temple.w3m"));
    EXPECT_TRUE(Matches(maps, "(2)Justice.w3x"));
    EXPECT_FALSE(Matches(maps, "campaign.w3n"));
    EXPECT_FALSE(Matches(maps, "a.mpq"));
    for (const char* name : {"a.mpq", "b.scm", "c.scx", "d.w3m", "e.w3x"}) {
        EXPECT_TRUE(Matches(archives, name)) << name;
    }
    EXPECT_FALSE(Matches(archives, "war3map.j"));
    for (const char* name :
         {"a.slk", "b.tbl", "c.txt", "d.ai", "e.wav", "f.mp3", "g.mdl", "h.mdx"}) {
        EXPECT_TRUE(Matches(common, name)) << name;
    }
    EXPECT_FALSE(Matches(common, "war3map.j"));
    // "README" has no point, so a wildcard "*.*" would miss it; these filters must hold a pattern
    // that matches such names too.
    for (const QStringList& allFiles : {seen[0].patterns[2], seen[1].patterns[1]}) {
        for (const char* name : {"README", "war3map.j", "a.b.c", ".hidden"}) {
            EXPECT_TRUE(Matches(allFiles, name)) << name;
        }
    }
}

TEST_F(BrowseTest, WithoutTheValueTheDialogsOpenOnTheDesktopUntilItIsAdded) {
    Click("Browse0");
    Click("Browse1");
    // Added while the window is already open, so the third dialog shows that the value is looked
    // up again and not kept from the start.
    SetInstallPath("C:\\\\Program Files\\\\Warcraft III");
    Click("Browse1");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].folder, Folder(home.path() / "Desktop"));
    EXPECT_EQ(seen[1].folder, Folder(home.path() / "Desktop"));
    EXPECT_EQ(seen[2].folder, Folder(installFolder));
}

TEST_F(BrowseTest, AConfirmedFileGoesIntoItsBoxAndItsFilterIntoTheNextDialog) {
    SetInstallPath("C:\\\\Program Files\\\\Warcraft III");
    const fs::path map = installFolder / "Maps" / "(2) Echo Isles.w3x";
    const fs::path slk = installFolder / "units.slk";
    testing_support::WriteWholeFile(map, "map");
    testing_support::WriteWholeFile(slk, "slk");

    // Confirmed under the second pair of the archive list: the add dialog opens on its second.
    Click("Browse0", ChooseUnder(2, map));
    // Confirmed under the first filter, which moves the shared choice back from the second, so the
    // archive dialog that follows opens on its maps.
    Click("Browse1", ChooseUnder(1, slk));
    // No answer is given, so this dialog is cancelled, and both boxes must still hold their
    // confirmed paths.
    Click("Browse0");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(Find<QLineEdit>("MPQFile")->text().toStdString(), map.string());
    EXPECT_EQ(Find<QLineEdit>("Add1")->text().toStdString(), slk.string());
    EXPECT_EQ(seen[1].selectedDescription, "All Files");
    EXPECT_EQ(seen[2].selectedDescription, "Warcraft III Maps (*.w3m, *.w3x)");
}

TEST_F(BrowseTest, AnIndexBeyondTheGroupShowsNoDialog) {
    // The buttons are Browse0 and Browse1, so no click can produce index 2 and the handler is
    // called directly.
    window->Browse_Click(2);
    EXPECT_TRUE(seen.empty());
}

} // namespace
