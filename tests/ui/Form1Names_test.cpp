// The name boxes complete the names of the map in the "MPQ File" box, read in the background
// once the box settles, as the archive matches them.
#include "UiTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "ui/MapNameCompletion.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using testing_support::StormCreate;
using testing_support::TempFolder;

class NameCompletionTest : public ui_testing::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        map = folder / "(2)Two Rivers.w3x";
        ASSERT_EQ(StormCreate(map, {{"war3map.j", "j"},
                                    {"Units\\UnitData.slk", "slk"},
                                    {"Units\\UnitUI.slk", "ui"},
                                    {"Sound\\Music\\theme.mp3", "mp3"}}),
                  "");
        names = window->findChild<MapNameCompletion*>(QStringLiteral("MapNames"));
        ASSERT_NE(names, nullptr);
    }

    // Types the archive path and waits until its names are offered.
    void OpenArchive(const fs::path& archive) {
        ui_testing::RefillStandardInput();
        QSignalSpy changed(names, &MapNameCompletion::NamesChanged);
        Find<QLineEdit>("MPQFile")->setText(QString::fromStdString(archive.string()));
        ASSERT_TRUE(changed.wait(5000)) << "no names for " << archive;
    }

    // What the box's completer offers for the typed text.
    QStringList Offered(const char* box, const QString& typed) {
        auto* edit = Find<QLineEdit>(box);
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, typed);
        QStringList offered;
        QCompleter* completer = edit->completer();
        EXPECT_NE(completer, nullptr) << box;
        if (completer) {
            for (bool more = completer->setCurrentRow(0); more;
                 more = completer->setCurrentRow(completer->currentRow() + 1)) {
                offered << completer->currentCompletion();
            }
        }
        return offered;
    }

    TempFolder folder;
    fs::path map;
    MapNameCompletion* names = nullptr;
};

TEST_F(NameCompletionTest, TheNameBoxesCompleteTheMapsNamesIgnoringCaseAndSlashes) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    OpenArchive(map);
    EXPECT_EQ(names->NamesArchive().toStdString(), map.string());
    EXPECT_TRUE(names->Names().contains(QStringLiteral("Units\\UnitData.slk")));

    const QStringList units = {"Units\\UnitData.slk", "Units\\UnitUI.slk"};
    EXPECT_EQ(Offered("Rename1", "units\\"), units);
    EXPECT_EQ(Offered("Delete", "UNITS/UNITD"), QStringList{"Units\\UnitData.slk"});
    // Add's name box also offers the folders a map already has, for a new file's name.
    EXPECT_EQ(Offered("Add2", "sound/"),
              (QStringList{"Sound\\", "Sound\\Music\\", "Sound\\Music\\theme.mp3"}));
    EXPECT_EQ(Offered("Add2", "UNITS"),
              (QStringList{"Units\\", "Units\\UnitData.slk", "Units\\UnitUI.slk"}));
    EXPECT_EQ(Find<QLineEdit>("Rename2")->completer(), nullptr) << "the new name is the user's own";
    EXPECT_TRUE(Offered("Delete", "nothing").isEmpty());

    // Picking the offered name puts the archive's own spelling in the box.
    auto* remove = Find<QLineEdit>("Delete");
    remove->clear();
    QTest::keyClicks(remove, "war3MAP");
    QAbstractItemView* popup = remove->completer()->popup();
    ASSERT_TRUE(popup->isVisible());
    remove->clear();
    QTest::keyClicks(remove, "units/");
    ui_testing::SaveScreenshot(window.get(), "fenwright-completion.png", {popup});
    remove->clear();
    QTest::keyClicks(remove, "war3MAP");
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(remove->text(), "war3map.j");
    EXPECT_TRUE(presenter.messages.empty()) << "Enter in the list picks, it runs nothing";
}

// The archive folds ASCII letters only: "\xC3\xA4" does not complete a name with "\xC3\x84".
TEST_F(NameCompletionTest, CompletionFoldsOnlyWhatTheArchiveFolds) {
    const fs::path accented = folder / "accented.w3x";
    ASSERT_EQ(StormCreate(accented, {{"\xC3\x84rger\\Units.txt", "a"}}), "");
    OpenArchive(accented);
    // What a box offers for a text that keyClicks can't type: each character sent as a key.
    auto offered = [&](const char* box, const char* utf8) {
        auto* edit = Find<QLineEdit>(box);
        edit->setFocus();
        edit->clear();
        for (const QChar c : QString::fromUtf8(utf8)) {
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        QStringList shown;
        QCompleter* completer = edit->completer();
        for (bool more = completer->setCurrentRow(0); more;
             more = completer->setCurrentRow(completer->currentRow() + 1)) {
            shown << completer->currentCompletion();
        }
        return shown;
    };
    const QString name = QString::fromUtf8("\xC3\x84rger\\Units.txt");
    EXPECT_TRUE(offered("Delete", "\xC3\xA4").isEmpty());
    EXPECT_EQ(offered("Delete", "\xC3\x84RGER/u"), QStringList{name});
    EXPECT_EQ(offered("Add2", "\xC3\x84"),
              (QStringList{QString::fromUtf8("\xC3\x84rger\\"), name}));
}

TEST_F(NameCompletionTest, NamesFollowTheBoxAndTheMapAsItChanges) {
    // A box that names no archive offers no names: none, a folder, a file that is no archive.
    const fs::path text = folder / "notes.txt";
    testing_support::WriteWholeFile(text, "not a map");
    for (const fs::path& none : {folder / "absent.w3x", folder.path(), text}) {
        OpenArchive(map);
        QSignalSpy changed(names, &MapNameCompletion::NamesChanged);
        Find<QLineEdit>("MPQFile")->setText(QString::fromStdString(none.string()));
        EXPECT_TRUE(changed.wait(5000)) << none;
        EXPECT_TRUE(names->Names().isEmpty()) << none;
    }

    // A rename through the window: the map changes on disk and the names follow.
    OpenArchive(map);
    QTest::mouseClick(Find<QRadioButton>("MPQChoice2"), Qt::LeftButton);
    Find<QLineEdit>("Rename1")->setText(QStringLiteral("war3map.j"));
    Find<QLineEdit>("Rename2")->setText(QStringLiteral("Scripts\\war3map.j"));
    QSignalSpy changed(names, &MapNameCompletion::NamesChanged);
    QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
    ASSERT_EQ(presenter.messages, std::vector<std::string>{"File renamed OK"});
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_TRUE(names->Names().contains(QStringLiteral("Scripts\\war3map.j")));
    EXPECT_FALSE(names->Names().contains(QStringLiteral("war3map.j")));
}

TEST_F(NameCompletionTest, AMapOfThousandsOfFilesOffersEveryName) {
    std::vector<testing_support::StormFile> files;
    for (int index = 0; index < 3000; ++index) {
        files.push_back({"war3mapImported\\file" + std::to_string(index) + ".blp", "x"});
    }
    testing_support::StormOptions options;
    options.hashTableSize = 4096;
    options.attributes = false;
    const fs::path large = folder / "large.w3x";
    ASSERT_EQ(StormCreate(large, files, options), "");
    OpenArchive(large);
    EXPECT_EQ(names->Names().size(), 3001); // and (listfile)
    EXPECT_EQ(Offered("Delete", "WAR3MAPIMPORTED/FILE2999").size(), 1);
    EXPECT_EQ(Offered("Delete", "war3mapimported\\file1").size(), 1111); // 1, 10-19, 100-1999
}

} // namespace
