// A failure says why: the command's fixed message stays the box's text and the engine's reason
// is its informative text; Run WinMPQ names what is missing; the credit line without a browser
// gives the page's address.
#include "UiTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "common/TemporaryWinePrefix.h"
#include "platform/shell/AboutPage.h"
#include "ui/QtMessagePresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::StormCreate;
using testing_support::TempFolder;
using ui_testing::ScopedEnvironment;

// Drives the window's controls against small maps and files built on disk, then compares the
// message and detail left in the recording presenter. Run fills the boxes and presses Go, while
// Click presses one button by name; both empty the recorder first, so what is read afterwards
// belongs to a single press. One test swaps the recorder for the real message box presenter and
// has to put it back. The last two point PATH at a folder of their own, so that programs installed
// on the machine are not found there.
class ReasonTest : public ui_testing::WindowTest {
  protected:
    // The base goes first because it installs the recorder and makes the window. Of the two files
    // in the map, war3map.wtg is the one the successful deletion uses up.
    void SetUp() override {
        WindowTest::SetUp();
        map = folder / "(2)Two Rivers.w3x";
        ASSERT_EQ(StormCreate(map, {{"war3map.j", "function main takes nothing returns nothing"},
                                    {"war3map.wtg", std::string(300, 'w')}}),
                  "");
    }
    // Sets the boxes, presses Execute Command and gives the message and its detail.
    std::pair<std::string, std::string> Run(const fs::path& archive, const char* option,
                                            const char* box, const char* text) {
        // The recorder only appends, so without this index 0 below would still be an earlier
        // command's message.
        presenter.messages.clear();
        presenter.details.clear();
        Find<QLineEdit>("MPQFile")->setText(QString::fromStdString(archive.string()));
        QTest::mouseClick(Find<QRadioButton>(option), Qt::LeftButton);
        Find<QLineEdit>(box)->setText(QString::fromLatin1(text));
        QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
        // An ASSERT cannot be used in a function that returns a value, so a missing message is
        // reported here and the empty check below keeps the indexing in bounds.
        EXPECT_EQ(presenter.messages.size(), 1u);
        if (presenter.messages.empty()) {
            return {};
        }
        return {presenter.messages[0], presenter.details[0]};
    }
    // Unlike Run this does not expect a message, since a press may rightly record none, as when
    // the viewer starts.
    void Click(const char* button) {
        presenter.messages.clear();
        presenter.details.clear();
        QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
    }

    TempFolder folder;
    fs::path map;
};

// what is a file name inside the test's folder, not a description; option and box are the object
// names of the radio button and of the edit that receives text.
struct ReasonCase {
    const char* what;
    const char* option;
    const char* box;
    const char* text;
    const char* message;
    const char* reason; // a part of the detail; "" for none
};

TEST_F(ReasonTest, AFailedCommandKeepsItsMessageAndAddsTheEnginesReason) {
    const fs::path text = folder / "notes.txt";
    testing_support::WriteWholeFile(text, "not a map at all");
    // The message alone can be vague: notes.txt exists, yet deleting from it gives the same words
    // as for a missing entry, and only the detail tells that it is no archive. For the password
    // "abc" the detail has to give the length found, 3.
    const ReasonCase cases[] = {
        {"notes.txt", "MPQChoice3", "Delete", "war3map.j",
         "The file you want to delete does not exist", "not an MPQ archive"},
        {"absent.w3x", "MPQChoice3", "Delete", "war3map.j", "This MPQ File Does Not Exist",
         "No such file or directory"},
        {"(2)Two Rivers.w3x", "MPQChoice4", "Pass", "abc",
         "Your password must be at least six (6) charecters.", "3 characters"},
        {"(2)Two Rivers.w3x", "MPQChoice2", "Rename1", "absent.txt",
         "The file you want to rename does not exist", "absent.txt"},
        // Success: the message alone.
        {"(2)Two Rivers.w3x", "MPQChoice3", "Delete", "war3map.wtg", "File deleted OK", ""},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.what + std::string(" ") + c.text);
        const auto [message, detail] = Run(folder / c.what, c.option, c.box, c.text);
        EXPECT_EQ(message, c.message);
        // An empty reason needs an exact comparison, because searching for "" succeeds in every
        // detail and would let an unexpected one pass.
        if (*c.reason) {
            EXPECT_NE(detail.find(c.reason), std::string::npos) << detail;
        } else {
            EXPECT_EQ(detail, "");
        }
    }
}

// The real box is modal and holds up the click on Go until it is answered, so a timer that fires
// inside the box's own event loop reads it and closes it.
TEST_F(ReasonTest, TheRealBoxShowsTheReasonBelowTheMessageAsItIs) {
    QtMessagePresenter real(window.get());
    // The presenter is a local object, so the recorder returned here must be installed again
    // before the test ends.
    MessagePresenter* recording = InstallMessagePresenter(&real);
    std::vector<std::pair<QString, QString>> seen; // text, informative text
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.emplace_back(box->text(), box->informativeText());
            // The box was added just above, so a size of 1 means the first one, and only that is
            // pictured.
            if (seen.size() == 1) {
                ui_testing::SaveScreenshot(window.get(), "fenwright-failure-reason.png", {box});
            }
            // Closing the box lets the mouseClick that opened it return; without this the test
            // would hang.
            box->button(QMessageBox::Ok)->click();
        }
    });
    // The timer repeats every 10 ms because it has to answer one box for each file; ticks that
    // find no box do nothing.
    answer.start(10);
    // A text file for a map, and one whose name looks like rich text.
    for (const char* name : {"notes.txt", "<b>notes.w3x"}) {
        testing_support::WriteWholeFile(folder / name, "not a map at all");
        Find<QLineEdit>("MPQFile")->setText(QString::fromStdString((folder / name).string()));
        QTest::mouseClick(Find<QRadioButton>("MPQChoice3"), Qt::LeftButton);
        Find<QLineEdit>("Delete")->setText(QStringLiteral("war3map.j"));
        QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
    }
    answer.stop();
    InstallMessagePresenter(recording);

    // Stops here on a wrong count, since seen[1] is read below.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [text, informative] : seen) {
        EXPECT_EQ(text, "The file you want to delete does not exist");
        EXPECT_TRUE(informative.contains(QStringLiteral("not an MPQ archive")))
            << informative.toStdString();
    }
    // Shown as the characters it is, not as bold text.
    EXPECT_FALSE(seen[1].second.contains(QStringLiteral("<b>notes")));
}

// Goes through three states in order: no wine and no prefix, both present but no viewer, then
// everything in place. The message is the same in the first two and only the detail tells them
// apart.
TEST_F(ReasonTest, RunWinMpqKeepsItsMessageAndSaysWhatIsMissing) {
    const std::string message =
        "WinMPQ is not installed, or not installed at C:\\WinMPQ\\WinMPQ.exe.";
    TempFolder bin;
    ScopedEnvironment noWine("PATH", bin.path().string());
    {
        ScopedEnvironment noPrefix("WINEPREFIX", (folder / "no prefix").string());
        Click("RunWinMPQ");
        ASSERT_EQ(presenter.messages, std::vector<std::string>{message});
        // Both missing things have to be named in the one detail, not just the first one met.
        EXPECT_NE(presenter.details[0].find("wine is not on the search path"), std::string::npos);
        EXPECT_NE(presenter.details[0].find("There is no Wine prefix at " +
                                            (folder / "no prefix").string()),
                  std::string::npos)
            << presenter.details[0];
    }
    // A wine, a prefix, no viewer in it.
    testing_support::WriteWholeFile(bin / "wine", "#!/bin/sh\nexit 0\n");
    ::chmod((bin / "wine").c_str(), 0755);
    testing_support::TemporaryWinePrefix prefix;
    Click("RunWinMPQ");
    ASSERT_EQ(presenter.messages, std::vector<std::string>{message});
    // Compared whole, so a leftover sentence about wine or the prefix would fail here.
    EXPECT_EQ(presenter.details[0], "There is no C:\\WinMPQ\\WinMPQ.exe in the Wine prefix: " +
                                        (prefix.DriveC() / "WinMPQ" / "WinMPQ.exe").string() +
                                        " does not exist.");
    // With the viewer in place it starts, and nothing is said.
    fs::create_directories(prefix.DriveC() / "WinMPQ");
    // Two bytes are enough, because the wine script above exits with 0 without reading the
    // program.
    testing_support::WriteWholeFile(prefix.DriveC() / "WinMPQ" / "WinMPQ.exe", "MZ");
    Click("RunWinMPQ");
    EXPECT_TRUE(presenter.messages.empty());
}

// With PATH on an empty folder no opener can be found there, and the separate cache folder keeps
// the user's own cache out of the result.
TEST_F(ReasonTest, TheCreditLineWithoutABrowserShowsThePagesAddress) {
    TempFolder bin, cache;
    ScopedEnvironment noOpener("PATH", bin.path().string());
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.path().string());
    presenter.messages.clear();
    QTest::mouseClick(Find<QLabel>("SFMPQCredit"), Qt::LeftButton);
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(presenter.messages[0],
              "No web browser could be started for the MPQ library's page. Its address:");
    // The expected detail is a file address made from the local path, not the bare path.
    const std::string address =
        QUrl::fromLocalFile(QString::fromStdString(AboutPagePath().string()))
            .toString()
            .toStdString();
    EXPECT_EQ(presenter.details[0], address);
    EXPECT_TRUE(fs::exists(AboutPagePath())) << "the address leads to the page";
}

} // namespace
