// Each command run through the window, as a map maker runs it: typed inputs, the option
// clicked, "Execute Command" pressed, the message read from the box, the archive read back by
// StormLib.
#include "UiTestSupport.h"

#include "common/Fixtures.h"
#include "common/StormArchive.h"
#include "ui/QtMessagePresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::StormCreate;
using testing_support::StormReader;
using testing_support::TempFolder;

// Drives the window's commands end to end against a small archive in a temporary folder, checking
// both the message shown and what is left on disk. Each test starts from the three-file archive
// that SetUp builds, fills boxes found by object name and presses the button. Most presses go
// through Execute, which drops earlier messages first so that its result belongs to that press;
// the archive is then read back with StormReader or as raw bytes. Tests that need the real message
// box or the pointer's state install their own presenter, which is a local and must be swapped out
// before the test ends.
class CommandThroughWindowTest : public ui_testing::WindowTest {
  protected:
    void SetUp() override {
        // This override replaces the base fixture's SetUp, so the base one has to be called by
        // hand.
        WindowTest::SetUp();
        // Blanks and parentheses in the path make the tests that use it also show that such a path
        // survives the trip from the box to the disk.
        map = folder / "My Maps" / "(2)Two Rivers.w3m";
        fs::create_directories(map.parent_path());
        // An empty text means success. A fatal failure in SetUp keeps gtest from running the test
        // body, so no test works on a half-built archive.
        ASSERT_EQ(StormCreate(map, {{"war3map.j", "function main takes nothing returns nothing"},
                                    {"war3map.wtg", std::string(300, 'w')},
                                    {"readme.txt", "read me"}}),
                  "");
    }

    // Sends one key event per character, so the box's own input rules apply. Nothing is cleared
    // first: a second call adds to the text already there.
    void Type(const char* box, const std::string& text) {
        QTest::keyClicks(Find<QLineEdit>(box), QString::fromStdString(text));
    }
    void Choose(const char* option) {
        QTest::mouseClick(Find<QRadioButton>(option), Qt::LeftButton);
    }
    // Presses "Execute Command" and gives the one message shown, if any.
    std::optional<std::string> Execute() {
        presenter.messages.clear();
        QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
        EXPECT_LE(presenter.messages.size(), 1u) << "one press, one message at most";
        // Qt gives null only when no override cursor is left, so a command that sets one and
        // returns without restoring it fails here.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stayed";
        // An empty optional never equals a text, so a test expecting a message fails when the
        // command stays silent.
        if (presenter.messages.empty()) {
            return std::nullopt;
        }
        return presenter.messages.back();
    }

    TempFolder folder;
    fs::path map;
};

TEST_F(CommandThroughWindowTest, AddStoresTheDiskFileUnderTheTypedName) {
    const fs::path disk = folder / "units table.slk";
    testing_support::WriteWholeFile(disk, "ID;PWXL;N;E\nC;X1;Y1;K\"hfoo\"\nE\n");
    Type("MPQFile", map.string());
    // The window opens with MPQChoice4 selected, so every command but protect has to be chosen
    // first.
    Choose("MPQChoice1");
    Type("Add1", disk.string());
    Type("Add2", "Units\\UnitData.slk");

    EXPECT_EQ(Execute(), "File Added OK");
    StormReader reader(map);
    ASSERT_TRUE(reader.isOpen()) << reader.error();
    // The bytes read from the archive must equal the disk file, quotes and line breaks included;
    // the compress box is still ticked from the start.
    EXPECT_EQ(reader.read("Units\\UnitData.slk"), testing_support::ReadWholeFile(disk));
    EXPECT_EQ(reader.read("readme.txt"), "read me");
}

TEST_F(CommandThroughWindowTest, RenameAndDeleteChangeTheArchiveAndKeepTheInputs) {
    Type("MPQFile", map.string());
    Choose("MPQChoice2");
    Type("Rename1", "readme.txt");
    Type("Rename2", "docs\\readme.txt");
    EXPECT_EQ(Execute(), "File renamed OK");
    // The inputs must survive a successful command: the next press relies on them to ask for the
    // same rename again.
    EXPECT_EQ(Find<QLineEdit>("Rename1")->text(), "readme.txt");
    // The same press again: the old name is gone now.
    EXPECT_EQ(Execute(), "The file you want to rename does not exist");

    Choose("MPQChoice3");
    // This is the name the rename above produced, so the delete only works after it.
    Type("Delete", "docs\\readme.txt");
    EXPECT_EQ(Execute(), "File deleted OK");
    EXPECT_EQ(Execute(), "The file you want to delete does not exist");

    StormReader reader(map);
    ASSERT_TRUE(reader.isOpen()) << reader.error();
    EXPECT_FALSE(reader.has("readme.txt"));
    EXPECT_FALSE(reader.has("docs\\readme.txt"));
    EXPECT_TRUE(reader.has("war3map.j"));
}

TEST_F(CommandThroughWindowTest, ProtectMakesTheBackupAndThenEveryCommandIsRefused) {
    Type("MPQFile", map.string());
    // No option is chosen here because protect is the one selected at the start.
    Type("Pass", "swordfish");
    EXPECT_EQ(Execute(), "File Protected Sucessfully");
    // The backup suffix goes after the whole file name, giving "(2)Two Rivers.w3m.000.bak".
    EXPECT_TRUE(fs::exists(map.string() + ".000.bak"));
    {
        // The block closes the reader before the next commands need the archive.
        StormReader reader(map);
        ASSERT_TRUE(reader.isOpen()) << reader.error();
        EXPECT_TRUE(reader.has("PROTECTED"));
        // The entry held 300 bytes before; once protected it reads as empty.
        EXPECT_EQ(reader.read("war3map.wtg"), "");
    }
    // The add, rename and delete boxes are empty here, so the refusal must come before any
    // complaint about missing inputs.
    for (const char* option : {"MPQChoice1", "MPQChoice2", "MPQChoice3", "MPQChoice4"}) {
        Choose(option);
        EXPECT_EQ(Execute(), "This file is protected and may not be altered.") << option;
    }
}

TEST_F(CommandThroughWindowTest, ProtectRefusesAShortPasswordWithoutTouchingTheMap) {
    const std::string before = testing_support::ReadWholeFile(map);
    Type("MPQFile", map.string());
    Type("Pass", "abc");
    EXPECT_EQ(Execute(), "Your password must be at least six (6) charecters.");
    EXPECT_EQ(testing_support::ReadWholeFile(map), before);
    // The backup box starts ticked, so a missing copy shows that the password is checked before
    // the backup is made.
    EXPECT_FALSE(fs::exists(map.string() + ".000.bak"));
}

// Unless released within a long while, keeps opening and closing the fifo's writing end, so that
// a reader blocked on the fifo comes free and the test fails instead of hanging.
class FifoWatchdog {
  public:
    // The thread gets its own copy of the path, because the parameter ends with the constructor
    // while the thread runs on.
    explicit FifoWatchdog(fs::path fifo)
        : thread_([this, fifo] {
              std::unique_lock lock(mutex_);
              // Returns true as soon as done_ is set, which is the normal end. The predicate keeps
              // a spurious wakeup from counting as a release, and the mutex is free during the
              // wait.
              if (released_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
                  return;
              }
              // Set before the first open, so a reader that was freed by this thread is sure to
              // find the flag true afterwards.
              fired = true;
              // Repeats every 100 milliseconds until released, since one command may open the fifo
              // more than once.
              while (!released_.wait_for(lock, std::chrono::milliseconds(100),
                                         [this] { return done_; })) {
                  // Without O_NONBLOCK this open would itself block while nobody reads, holding
                  // the mutex the destructor needs. With no reader it fails at once; with one it
                  // succeeds, and closing again gives that reader its end of file.
                  const int end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                  if (end >= 0) {
                      ::close(end);
                  }
              }
          }) {}
    ~FifoWatchdog() {
        {
            // Changed under the mutex so that the thread cannot test done_, find it false and then
            // miss the notification.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        released_.notify_one();
        // The thread uses this object's members, and destroying a std::thread that is still
        // joinable ends the program.
        thread_.join();
    }
    // The running thread holds this object's address, so the object must stay where it was built.
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Atomic because the test reads it without taking the mutex.
    std::atomic<bool> fired = false;

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    // Declared last so that the mutex, the condition variable and both flags exist before the
    // thread starts using them.
    std::thread thread_;
};

TEST_F(CommandThroughWindowTest, AnArchivePathThatIsNoOrdinaryFileIsReportedAndNothingChanges) {
    const fs::path fifo = folder / "My Maps" / "pipe.w3m";
    // Nobody holds the writing end, so a plain open for reading would block; that is what the
    // watchdog guards against.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string maps = (folder / "My Maps").string() + "/";
    // The padding brings the whole path to 10000 characters: a folder part of 40 gives 9956
    // letters plus the 4 of ".w3m". That is beyond what Linux accepts as a path.
    const std::string longName = maps + std::string(10000 - maps.size() - 4, 'n') + ".w3m";
    const std::string mapBytes = testing_support::ReadWholeFile(map);
    auto listing = [&] {
        std::vector<fs::path> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / "My Maps")) {
            names.push_back(entry.path());
        }
        // A directory iterator promises no order, so both listings are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<fs::path> before = listing();

    // A missing file, a folder, a fifo, a device, an overlong name, and the real map's name with a
    // line break added. The last would reach the map if the path were trimmed on the way.
    const std::string cases[] = {(folder / "nothing here.w3m").string(),
                                 (folder / "My Maps").string(),
                                 fifo.string(),
                                 "/dev/null",
                                 longName,
                                 map.string() + "\n"};
    Type("Pass", "swordfish"); // Protect, backup first: the command that changes most
    for (const std::string& path : cases) {
        const std::string shown = path.size() > 60 ? path.substr(0, 60) + "..." : path;
        SCOPED_TRACE(shown);
        // Set as a paste or a dropped text sets it: the box holds every character.
        Find<QLineEdit>("MPQFile")->setText(QString::fromStdString(path));
        ASSERT_EQ(Find<QLineEdit>("MPQFile")->text().toStdString(), path);
        // Built anew for each path, so each gets the full 30 seconds and the thread is gone before
        // the next round.
        FifoWatchdog watchdog(fifo);
        EXPECT_EQ(Execute(), "This MPQ File Does Not Exist");
        EXPECT_FALSE(watchdog.fired) << "the command waited on the fifo";
        std::error_code error;
        // The overload with an error code returns false for the overlong name, where the other one
        // would throw.
        EXPECT_FALSE(fs::exists(path + ".000.bak", error));
    }
    EXPECT_EQ(testing_support::ReadWholeFile(map), mapBytes);
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// What the window's own message box showed; it is answered with OK once it is up.
struct BoxSeen {
    QString title;
    QString text;
    // This default and the icon's differ from what the test expects, so fields that were never
    // filled in cannot pass.
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::Information;
    // Only the number of buttons is of use after the box has closed; the pointers must not be
    // followed then.
    QList<QAbstractButton*> buttons;
    QWidget* parent = nullptr;
};

TEST_F(CommandThroughWindowTest, TheResultBoxIsModalToTheWindowWithItsTextOneOkAndNoIcon) {
    QtMessagePresenter real(window.get());
    MessagePresenter* recording = InstallMessagePresenter(&real);
    std::vector<BoxSeen> seen;
    QTimer answer;
    // The modal box runs its own event loop inside the click on Go, and this timer fires in that
    // loop. Ticks with no box up find no modal widget and do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.push_back({box->windowTitle(), box->text(), box->textFormat(), box->icon(),
                            box->buttons(), box->parentWidget()});
            // Closes the box and so lets the click on Go return; without it the test would wait
            // for ever.
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    Type("MPQFile", (folder / "gone.w3m").string());
    QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
    // Must happen before real goes out of scope, or the installed presenter would be a dead
    // object.
    InstallMessagePresenter(recording);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Fenwright");
    EXPECT_EQ(seen[0].text, "This MPQ File Does Not Exist");
    EXPECT_EQ(seen[0].format, Qt::PlainText); // boxes that name a path show it as it is
    EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen[0].buttons.size(), 1);
    EXPECT_EQ(seen[0].parent, window.get());
}

// The box as it is up: its title and width.
struct BoxWidth {
    QString title;
    int width = 0;
};

// Shows a text through the real presenter, with no command involved, and measures the box from a
// timer while it is up. ShowMessage returns only once that timer has clicked OK.
BoxWidth ShowAndMeasure(QWidget* owner, const std::string& text) {
    QtMessagePresenter real(owner);
    BoxWidth seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.title = box->windowTitle();
            seen.width = box->width();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    real.ShowMessage(text);
    return seen;
}

// A window manager draws the caption in a bold title font beside its buttons: a box only as
// wide as a short text cut "Fenwright" to "F...".
TEST_F(CommandThroughWindowTest, TheResultBoxIsWideEnoughForItsTitleWhateverItsText) {
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // Stands in for a larger caption font: 10 points become 12.5.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("Fenwright"));
    const std::string longText(300, 'w');
    for (const std::string& text : {std::string("OK"), std::string("File Renamed"), longText}) {
        const BoxWidth box = ShowAndMeasure(window.get(), text);
        EXPECT_EQ(box.title, "Fenwright");
        // The box must leave 100 pixels beside the widened title, for the two short texts as well
        // as the long one.
        EXPECT_GE(box.width, titleWidth + 100) << text;
    }
}

// A presenter that notes which pointer was up whenever a box appeared.
class CursorRecordingPresenter final : public MessagePresenter {
  public:
    void ShowMessage(const std::string& text) override {
        const QCursor* cursor = QApplication::overrideCursor();
        // The shape is copied at once, since the cursor may be gone by the time the test looks; no
        // override cursor is noted as an empty optional.
        shown.push_back({text, cursor ? std::optional(cursor->shape()) : std::nullopt});
    }
    std::vector<std::pair<std::string, std::optional<Qt::CursorShape>>> shown;
};

TEST_F(CommandThroughWindowTest, TheBusyCursorIsUpWhileTheCommandRunsAndGoneForTheResult) {
    // With every backup name taken, the backup copy warns from inside the command.
    for (int number = 0; number < 1000; ++number) {
        char suffix[16];
        // Number 7 gives ".007.bak", so the loop takes the names from .000 to .999. The 8
        // characters and their terminator fit the buffer.
        std::snprintf(suffix, sizeof suffix, ".%03d.bak", number);
        testing_support::WriteWholeFile(map.string() + suffix, "");
    }
    CursorRecordingPresenter cursors;
    MessagePresenter* previous = InstallMessagePresenter(&cursors);
    Type("MPQFile", map.string());
    Type("Pass", "swordfish");
    // Pressed directly and not through Execute, which allows one message at most and reads the
    // other presenter.
    QTest::mouseClick(Find<QPushButton>("Go"), Qt::LeftButton);
    InstallMessagePresenter(previous);

    // The backup warning comes first, still under the busy pointer, and the result second, with
    // the pointer already restored.
    ASSERT_EQ(cursors.shown.size(), 2u);
    EXPECT_EQ(cursors.shown[0].second, Qt::WaitCursor) << cursors.shown[0].first;
    EXPECT_EQ(cursors.shown[1].first, "File Protected Sucessfully");
    EXPECT_EQ(cursors.shown[1].second, std::nullopt);
}

TEST_F(CommandThroughWindowTest, NoSelectedOptionShowsNothing) {
    const std::string before = testing_support::ReadWholeFile(map);
    auto* protect = Find<QRadioButton>("MPQChoice4");
    // An auto-exclusive button that is checked ignores setChecked(false), so exclusivity has to go
    // first.
    protect->setAutoExclusive(false);
    protect->setChecked(false);
    Type("MPQFile", map.string());
    EXPECT_EQ(Execute(), std::nullopt);
    EXPECT_EQ(testing_support::ReadWholeFile(map), before);
}

TEST_F(CommandThroughWindowTest, ARealMapIsProtectedThroughTheWindow) {
    SKIP_WITHOUT_FIXTURES();
    const fs::path source =
        testing_support::FixturesFolder() / "Drake53__War3Net" / "NewMap32x32.w3m";
    ASSERT_TRUE(fs::exists(source)) << source;
    const fs::path real = folder / "NewMap32x32.w3m";
    // Works on a copy, so the shared fixture stays as it is.
    fs::copy_file(source, real);

    Type("MPQFile", real.string());
    Choose("MPQChoice3");
    // Deleting has to come before protecting, because a protected file refuses further commands.
    Type("Delete", "war3map.j");
    EXPECT_EQ(Execute(), "File deleted OK");
    // Read between the two commands: the backup must hold the map as it was just before
    // protecting, with the script already deleted.
    const std::string beforeProtect = testing_support::ReadWholeFile(real);
    Choose("MPQChoice4");
    Type("Pass", "swordfish");
    EXPECT_EQ(Execute(), "File Protected Sucessfully");
    EXPECT_TRUE(testing_support::SameBytes(
        "backup", beforeProtect, testing_support::ReadWholeFile(real.string() + ".000.bak")));
    StormReader reader(real);
    ASSERT_TRUE(reader.isOpen()) << reader.error();
    EXPECT_TRUE(reader.has("PROTECTED"));
    EXPECT_FALSE(reader.has("war3map.j"));
}

} // namespace
