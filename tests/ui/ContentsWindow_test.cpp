// The contents window: what it lists (as fenwright-cli list --long does), its filter, a protected
// map, the choice handed to the main window, the reload when the map changes, and the drag out.
#include "UiTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "ui/ContentsWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::StormCreate;
using testing_support::TempFolder;

// Puts a map of four files in a temporary folder and opens it in the main window. A test then gets
// the contents window from OpenFromMenu, reads it through Rows and picks a file with Choose. Tests
// may overwrite the archive at `map`, since the path is what the windows hold on to.
class ContentsWindowTest : public ui_testing::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        map = folder / "(2)Two Rivers.w3x";
        // StormCreate returns an empty string on success and otherwise a text that the assertion
        // prints. The files are stored with differing flags, so the comparison with the command
        // line covers more than one kind of storage.
        ASSERT_EQ(
            StormCreate(map, {{"war3map.j", std::string(5000, 'j')},
                              {"Units\\UnitData.slk", "ID;PWXL;N;E"},
                              {"Units\\UnitUI.slk", "ui", 0},
                              {"war3map.w3e", std::string(9000, 'e'),
                               testing_support::kStormCompress | testing_support::kStormEncrypted,
                               testing_support::kStormBzip2}}),
            "");
        window->OpenWith(QString::fromStdString(map.string()));
    }

    // Opens the window through the MPQ File box's menu, as a user does, and waits for its list.
    ContentsWindow* OpenFromMenu() {
        ui_testing::RefillStandardInput();
        bool offered = false, enabled = false;
        // The timer has to be set before the menu is opened: it fires inside the menu's own event
        // loop, while the call below is still waiting. That also keeps the locals captured by
        // reference alive until the lambda has run.
        QTimer::singleShot(0, [&] {
            // The menu is looked up among the visible top-level widgets by its object name, so
            // another menu that happens to exist is passed over.
            for (QWidget* shown : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(shown);
                if (!menu || !menu->isVisible() || menu->objectName() != "MPQFileMenu") {
                    continue;
                }
                // The box's own entries come first, then the addition.
                QAction* last = menu->actions().last();
                offered = last->objectName() == "ShowContents" && last->text() == "Show Contents";
                enabled = last->isEnabled();
                if (enabled) {
                    // Triggered only when enabled, so that a disabled entry leads to a null result
                    // instead of a window.
                    last->trigger();
                }
                // Closing the menu ends its loop; without this the call that opened it would not
                // return.
                menu->close();
            }
        });
        window->MPQFile_ContextMenu(QPoint(5, 5));
        EXPECT_TRUE(offered) << "no Show Contents at the end of the MPQ File box's menu";
        auto* contents = window->findChild<ContentsWindow*>();
        // A window must exist exactly when the entry was enabled. A null result therefore tells
        // the caller that the entry was disabled, not that opening it failed unnoticed.
        EXPECT_EQ(contents != nullptr, enabled);
        if (contents) {
            WaitForLoad(contents);
        }
        return contents;
    }
    // The spy sees only signals sent after it is made, so this must be called while a load is
    // still under way; one that has already finished is missed and the wait fails after five
    // seconds. A failed ASSERT leaves this helper alone, and the calling test goes on.
    void WaitForLoad(ContentsWindow* contents) {
        QSignalSpy loaded(contents, &ContentsWindow::Loaded);
        ASSERT_TRUE(loaded.wait(5000));
    }
    // Each shown row as fenwright-cli list --long prints it: size, stored size, storage, name.
    static std::vector<std::string> Rows(ContentsWindow* contents) {
        // The model is taken from the view, so the rows are those left by the filter, in the order
        // shown.
        const QAbstractItemModel* model =
            contents->findChild<QTreeView*>(QStringLiteral("Files"))->model();
        std::vector<std::string> rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            auto cell = [&](int column) { return model->index(row, column).data().toString(); };
            // The model has the name in column 0, but the command prints it last, so the cells are
            // put together as 1, 2, 3, 0.
            rows.push_back(
                QStringList{cell(1), cell(2), cell(3), cell(0)}.join(u'\t').toStdString());
        }
        return rows;
    }
    // Searches column 0 from the first row for the exact name and makes the hit the current row,
    // which is what the Rename and Delete buttons act on. The search stops at one hit, so a size
    // of 1 proves that the name is there, not that it is unique.
    static void Choose(ContentsWindow* contents, const QString& name) {
        auto* files = contents->findChild<QTreeView*>(QStringLiteral("Files"));
        const QModelIndexList found = files->model()->match(
            files->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        files->setCurrentIndex(found.first());
    }

    TempFolder folder;
    fs::path map;
};

TEST_F(ContentsWindowTest, ListsTheFilesAsTheCommandLineProgramDoes) {
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->windowTitle(), "Contents of (2)Two Rivers.w3x");
    EXPECT_FALSE(contents->windowIcon().isNull());
    // isHidden asks whether the label itself was hidden; isVisible would also depend on the
    // windows around it being on screen.
    EXPECT_TRUE(contents->findChild<QLabel*>(QStringLiteral("ProtectedNotice"))->isHidden());

    QProcess cli;
    cli.start(QStringLiteral(FENWRIGHT_CLI), {"list", "--long", QString::fromStdString(map)});
    ASSERT_TRUE(cli.waitForFinished(10000));
    std::vector<std::string> expected;
    for (const QString& line : QString::fromUtf8(cli.readAllStandardOutput()).split(u'\n')) {
        // The split leaves an empty piece after the final newline, which is no row.
        if (!line.isEmpty()) {
            expected.push_back(line.toStdString());
        }
    }
    // Brings the command's lines into the window's order, by name without regard to letter case.
    // The name is what follows the last tab, so the sizes in front of it play no part.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return QString::compare(QString::fromStdString(a.substr(a.rfind('\t') + 1)),
                                QString::fromStdString(b.substr(b.rfind('\t') + 1)),
                                Qt::CaseInsensitive) < 0;
    });
    ASSERT_EQ(expected.size(), 6u) << "four files, (listfile), (attributes)";
    EXPECT_EQ(Rows(contents), expected);

    contents->show();
    ui_testing::SaveScreenshot(contents, "fenwright-contents.png");

    // The filter: letter case ignored, "/" as "\".
    auto* filter = contents->findChild<QLineEdit*>(QStringLiteral("Filter"));
    QTest::keyClicks(filter, "units/");
    // Leaves Units\UnitData.slk and Units\UnitUI.slk, although the typed text differs from both in
    // case and slash.
    EXPECT_EQ(Rows(contents).size(), 2u);
    EXPECT_EQ(contents->findChild<QLabel*>(QStringLiteral("Summary"))->text(), "2 of 6 files");
    filter->clear();
    EXPECT_EQ(contents->findChild<QLabel*>(QStringLiteral("Summary"))->text(), "6 files");
}

// The archive folds ASCII letters only: a filter in other letters matches their case exactly.
TEST_F(ContentsWindowTest, TheFilterMatchesNamesAsTheArchiveDoes) {
    const fs::path accented = folder / "accented.w3x";
    ASSERT_EQ(StormCreate(accented, {{"\xC3\x84rger.txt", "a"}, {"Units\\Foot.txt", "f"}}), "");
    window->OpenWith(QString::fromStdString(accented.string()));
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    auto* filter = contents->findChild<QLineEdit*>(QStringLiteral("Filter"));
    const struct {
        const char* typed;
        std::size_t rows;
    } cases[] = {{"\xC3\xA4rger", 0}, {"\xC3\x84RGER", 1}, {"UNITS/foot", 1}};
    for (const auto& c : cases) {
        filter->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(Rows(contents).size(), c.rows) << c.typed;
    }
}

TEST_F(ContentsWindowTest, RenameAndDeleteFillTheMainWindowAndLeaveTheMapAlone) {
    // The bytes are kept to prove later that pressing the two buttons only fills in the main
    // window.
    const std::string before = testing_support::ReadWholeFile(map);
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    auto* rename = contents->findChild<QPushButton*>(QStringLiteral("RenameFile"));
    auto* remove = contents->findChild<QPushButton*>(QStringLiteral("DeleteFile"));
    EXPECT_FALSE(rename->isEnabled()) << "nothing is chosen yet";

    window->OpenWith(QStringLiteral("/elsewhere/other.w3x")); // the box moved on meanwhile
    Choose(contents, QStringLiteral("Units\\UnitData.slk"));
    ASSERT_TRUE(rename->isEnabled());
    QTest::mouseClick(rename, Qt::LeftButton);
    EXPECT_TRUE(Find<QRadioButton>("MPQChoice2")->isChecked());
    // The path of the listed map replaces /elsewhere/other.w3x. Otherwise the command would run on
    // a map other than the one whose file was chosen.
    EXPECT_EQ(Find<QLineEdit>("MPQFile")->text().toStdString(), map.string());
    EXPECT_EQ(Find<QLineEdit>("Rename1")->text(), "Units\\UnitData.slk");
    EXPECT_EQ(Find<QLineEdit>("Rename2")->text(), "Units\\UnitData.slk");

    Choose(contents, QStringLiteral("war3map.j"));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(Find<QRadioButton>("MPQChoice3")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("Delete")->text(), "war3map.j");
    EXPECT_EQ(testing_support::ReadWholeFile(map), before) << "the contents window changed the map";
    EXPECT_TRUE(presenter.messages.empty());

    // The command itself is the main window's; the list follows the map.
    QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
    EXPECT_EQ(presenter.messages, std::vector<std::string>{"File deleted OK"});
    // The deletion changes the map on disk and the window reads it again later, so the rows are
    // stale until this load ends.
    WaitForLoad(contents);
    EXPECT_EQ(Rows(contents).size(), 5u);
    for (const std::string& row : Rows(contents)) {
        EXPECT_EQ(row.find("war3map.j"), std::string::npos) << row;
    }
}

TEST_F(ContentsWindowTest, AProtectedMapIsShownAsSuch) {
    // Written over the fixture's map at the same path, which the main window already has in its
    // box, so Go below works on this archive.
    ASSERT_EQ(StormCreate(map, {{"war3map.j", "function main takes nothing returns nothing"},
                                {"war3map.wtg", std::string(300, 'w')}}),
              "");
    Find<QLineEdit>("Pass")->setText(QStringLiteral("swordfish"));
    Find<QCheckBox>("ProtectBackup")->setChecked(false);
    QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
    // Asserted rather than expected, since the notice checked below means nothing if the map was
    // not protected.
    ASSERT_EQ(presenter.messages, std::vector<std::string>{"File Protected Sucessfully"});
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    auto* notice = contents->findChild<QLabel*>(QStringLiteral("ProtectedNotice"));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), "This file is protected and may not be altered.");
}

TEST_F(ContentsWindowTest, ANameThatIsNoArchiveOffersNoContents) {
    window->OpenWith(QString::fromStdString((folder / "absent.w3x").string()));
    // Nothing exists at this path, so the entry is there but disabled and no window is made.
    EXPECT_EQ(OpenFromMenu(), nullptr);
    // One that is a file but no archive opens, and says why it shows nothing.
    const fs::path text = folder / "notes.txt";
    testing_support::WriteWholeFile(text, "not a map");
    window->OpenWith(QString::fromStdString(text.string()));
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    EXPECT_TRUE(Rows(contents).empty());
    EXPECT_TRUE(contents->findChild<QLabel*>(QStringLiteral("Summary"))
                    ->text()
                    .startsWith(QStringLiteral("Cannot read the map: ")));
}

TEST_F(ContentsWindowTest, DraggedFilesAreTakenOutBelowFoldersAsExtractDoes) {
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    auto* files = contents->findChild<QTreeView*>(QStringLiteral("Files"));
    QAbstractItemModel* model = files->model();
    QModelIndexList chosen;
    for (const char* name : {"Units\\UnitData.slk", "Units\\UnitUI.slk", "war3map.w3e"}) {
        chosen << model->match(model->index(0, 0), Qt::DisplayRole, QString::fromLatin1(name), 1,
                               Qt::MatchExactly);
    }
    ASSERT_EQ(chosen.size(), 3);
    // mimeData hands its result to the caller, who must delete it. The files are already written
    // when it returns, as they are read below without any wait.
    std::unique_ptr<QMimeData> dragged(model->mimeData(chosen));
    ASSERT_NE(dragged, nullptr);
    // Two of the three chosen files share a top folder, and dragging that folder carries both, so
    // three rows give two URLs.
    ASSERT_EQ(dragged->urls().size(), 2) << "the Units folder once, and war3map.w3e";
    const fs::path units = dragged->urls()[0].toLocalFile().toStdString();
    const fs::path terrain = dragged->urls()[1].toLocalFile().toStdString();
    EXPECT_EQ(units.filename(), "Units");
    EXPECT_EQ(testing_support::ReadWholeFile(units / "UnitData.slk"), "ID;PWXL;N;E");
    EXPECT_EQ(testing_support::ReadWholeFile(units / "UnitUI.slk"), "ui");
    // This file was stored compressed and encrypted, so equal contents show that it was unpacked
    // on the way out.
    EXPECT_EQ(testing_support::ReadWholeFile(terrain), std::string(9000, 'e'));
    EXPECT_EQ(units.parent_path(), terrain.parent_path());
}

TEST_F(ContentsWindowTest, ANameThatWouldLandOutsideTheFolderIsNotDraggedOut) {
    const fs::path hostile = folder / "hostile.w3x";
    ASSERT_EQ(StormCreate(hostile, {{"..\\..\\escape.txt", "x"}, {"ok.txt", "ok"}}), "");
    window->OpenWith(QString::fromStdString(hostile.string()));
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    QAbstractItemModel* model = contents->findChild<QTreeView*>(QStringLiteral("Files"))->model();
    const QModelIndexList escape =
        model->match(model->index(0, 0), Qt::DisplayRole, QStringLiteral("..\\..\\escape.txt"), 1,
                     Qt::MatchExactly);
    // The name is still listed; it is only kept from being written out.
    ASSERT_EQ(escape.size(), 1);
    // With nothing left to drag there is no data at all, rather than an object without URLs.
    EXPECT_EQ(std::unique_ptr<QMimeData>(model->mimeData(escape)), nullptr);
    EXPECT_FALSE(fs::exists(folder / "escape.txt"));
    const QModelIndexList ok = model->match(model->index(0, 0), Qt::DisplayRole,
                                            QStringLiteral("ok.txt"), 1, Qt::MatchExactly);
    // In a mixed choice the refused name is dropped and the other file still goes, which leaves
    // one URL.
    std::unique_ptr<QMimeData> dragged(model->mimeData(escape + ok));
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->urls().size(), 1);
}

TEST_F(ContentsWindowTest, TheMapReplacedUnderneathIsReadAgain) {
    ContentsWindow* contents = OpenFromMenu();
    ASSERT_NE(contents, nullptr);
    // Another program writes a new map in its place (a new file, renamed over the old).
    const fs::path next = folder / "next.w3x";
    ASSERT_EQ(StormCreate(next, {{"only.txt", "1"}}), "");
    // Made before the rename, so that a quick reload cannot slip by unseen. The same spy serves
    // the second round, because each wait needs a new signal.
    QSignalSpy loaded(contents, &ContentsWindow::Loaded);
    fs::rename(next, map);
    ASSERT_TRUE(loaded.wait(5000));
    std::vector<std::string> rows = Rows(contents);
    ASSERT_EQ(rows.size(), 3u) << "only.txt, (listfile), (attributes)";
    // And again: the window watches the new file too.
    ASSERT_EQ(StormCreate(next, {{"a.txt", "1"}, {"b.txt", "2"}}), "");
    // The first rename moved next.w3x away, so its name was free for a second archive. A watch
    // tied to the first file alone would miss this replacement.
    fs::rename(next, map);
    ASSERT_TRUE(loaded.wait(5000));
    // Two files of its own, (listfile) and (attributes).
    EXPECT_EQ(Rows(contents).size(), 4u);
}

} // namespace
