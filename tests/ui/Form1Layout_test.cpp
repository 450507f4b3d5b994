// The window as it opens: layout, defaults, captions that fit, tab order, the password box and
// the credit lines.
#include "FenwrightVersion.h"
#include "UiTestSupport.h"

#include "mpq/api/SFmpqapi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui_testing::WindowTest;

// Checks the window as it opens, before any command has run: geometry, captions, starting values,
// focus order and the look of the credit lines. The expected places stand in one table, in twips
// and relative to the container, and are divided by 15 to compare with Qt's pixels. Controls are
// found by object name, so those names are part of what the tests fix. Tests about focus show the
// window first and wait until it is active, since keyboard focus depends on that; most of the
// others read the widgets without showing them.
struct ControlLayout {
    const char* name;
    const char* container;
    int left, top, width, height; // twips
};

// Every control, where it sits (relative to its container) and how big it is.
const ControlLayout kLayout[] = {
    {"Frame1", "Form1", 120, 480, 7455, 2415},
    {"Pass", "Frame1", 2880, 1320, 855, 285},
    {"Go", "Frame1", 4080, 1920, 1575, 375},
    {"MPQChoice1", "Frame1", 240, 240, 855, 255},
    {"Add1", "Frame1", 1320, 240, 1455, 285},
    {"Browse1", "Frame1", 2880, 240, 855, 255},
    {"Add2", "Frame1", 4080, 240, 1815, 285},
    {"AddCompress", "Frame1", 6000, 240, 1335, 255},
    {"ProtectBackup", "Frame1", 720, 1560, 1935, 255},
    {"MPQChoice4", "Frame1", 240, 1320, 2775, 255},
    {"Delete", "Frame1", 1320, 960, 2415, 285},
    {"MPQChoice3", "Frame1", 240, 960, 975, 255},
    {"MPQChoice2", "Frame1", 240, 600, 975, 255},
    {"Rename2", "Frame1", 4080, 600, 3255, 285},
    {"Rename1", "Frame1", 1320, 600, 2415, 285},
    {"RunWinMPQ", "Frame1", 5760, 1920, 1575, 375},
    {"Label4", "Frame1", 4080, 960, 3255, 855},
    {"Label2", "Frame1", 3720, 240, 375, 255},
    {"Label3", "Frame1", 3840, 600, 255, 255},
    {"MPQFile", "Form1", 960, 120, 5535, 285},
    {"Browse0", "Form1", 6600, 120, 975, 255},
    {"SFMPQCredit", "Form1", 150, 3120, 7395, 195},
    {"CreditLine", "Form1", 135, 2940, 7455, 255},
    {"Label1", "Form1", 120, 120, 855, 255},
};

TEST_F(WindowTest, WindowIsFixedCentredAndTitled) {
    EXPECT_EQ(window->objectName(), "Form1");
    EXPECT_EQ(window->windowTitle(), "Fenwright " FENWRIGHT_VERSION);
    EXPECT_EQ(window->minimumSize(), QSize(510, 231));
    EXPECT_EQ(window->maximumSize(), QSize(510, 231));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2);
    // Neither minimise nor maximise, also in the flags the shown window hands the window
    // manager (a fixed-size window's maximise button does nothing).
    window->show();
    ASSERT_NE(window->windowHandle(), nullptr);
    for (const Qt::WindowFlags flags : {window->windowFlags(), window->windowHandle()->flags()}) {
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowFullscreenButtonHint);
    }
}

// From the program's own resources: no SVG reader, no icon theme needed at run time.
TEST_F(WindowTest, WindowShowsFenwrightsIconInEverySizeFromItsResources) {
    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // availableSizes lists what the icon really contains, so a size that would only be scaled from
    // another is missing here.
    for (const int size : {16, 32, 48, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    }
    const QImage small = icon.pixmap(QSize(32, 32)).toImage();
    // The fen-green tile at the centre, not a blank or generic picture.
    const QColor centre = small.pixelColor(16, 28);
    // Greys have equal red and green, and an empty pixel has zero for both, so a blank or grey
    // picture fails this comparison.
    EXPECT_GT(centre.green(), centre.red()) << centre.name().toStdString();
}

TEST_F(WindowTest, ControlsSitWhereTheLayoutPutsThemAt15TwipsAPixel) {
    for (const ControlLayout& control : kLayout) {
        SCOPED_TRACE(control.name);
        auto* widget = Find<QWidget>(control.name);
        ASSERT_NE(widget, nullptr);
        // Geometry is relative to the parent, so the numbers below mean something only if the
        // parent is the right one.
        EXPECT_EQ(widget->parentWidget()->objectName(), control.container);
        // Each number in the table is a multiple of 15, so nothing is lost in the division: Pass
        // at 2880, 1320 sized 855 by 285 becomes 192, 88 and 57 by 19.
        EXPECT_EQ(widget->geometry(), QRect(control.left / 15, control.top / 15, control.width / 15,
                                            control.height / 15));
        EXPECT_TRUE(widget->isEnabled());
    }
}

TEST_F(WindowTest, StartsWithProtectSelectedBothBoxesTickedAndEveryTextEmpty) {
    EXPECT_FALSE(Find<QRadioButton>("MPQChoice1")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("MPQChoice2")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("MPQChoice3")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("MPQChoice4")->isChecked());
    EXPECT_EQ(Find<QCheckBox>("AddCompress")->checkState(), Qt::Checked);
    EXPECT_EQ(Find<QCheckBox>("ProtectBackup")->checkState(), Qt::Checked);
    for (const char* box : {"MPQFile", "Add1", "Add2", "Rename1", "Rename2", "Delete", "Pass"}) {
        EXPECT_EQ(Find<QLineEdit>(box)->text(), "") << box;
    }

    // The same state as the commands receive it: the option as its number, a ticked box as 1 and
    // an empty box as an empty text.
    const CommandInputs inputs = window->ReadCommandInputs();
    EXPECT_EQ(inputs.MPQChoice, 4);
    EXPECT_EQ(inputs.AddCompress, 1);
    EXPECT_EQ(inputs.ProtectBackup, 1);
    EXPECT_TRUE(inputs.MPQFile.empty() && inputs.Pass.empty() && inputs.Delete.empty());
}

TEST_F(WindowTest, OptionButtonsAreOneExclusiveChoice) {
    QTest::mouseClick(Find<QRadioButton>("MPQChoice2"), Qt::LeftButton);
    EXPECT_TRUE(Find<QRadioButton>("MPQChoice2")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("MPQChoice4")->isChecked());
    // The command inputs must follow the click, not just the button's look.
    EXPECT_EQ(window->ReadCommandInputs().MPQChoice, 2);
    QTest::mouseClick(Find<QCheckBox>("AddCompress"), Qt::LeftButton);
    // The box starts ticked, so one click clears it and the value falls from 1 to 0.
    EXPECT_EQ(window->ReadCommandInputs().AddCompress, 0);
}

TEST_F(WindowTest, CaptionsAreTheLayoutsOwn) {
    const std::pair<const char*, const char*> captions[] = {
        {"MPQChoice1", "Add"},           {"MPQChoice2", "Rename"},
        {"MPQChoice3", "Delete"},        {"MPQChoice4", "Protect Map File with password"},
        {"Browse0", "Browse..."},        {"Browse1", "Browse..."},
        {"AddCompress", "and compress"}, {"ProtectBackup", "but make backup first"},
        {"Go", "Execute Command"},       {"RunWinMPQ", "Run WinMPQ"},
    };
    for (const auto& [name, caption] : captions) {
        // Looked up by the common base class, so one table covers push buttons, options and tick
        // boxes.
        EXPECT_EQ(Find<QAbstractButton>(name)->text(), caption) << name;
    }
    EXPECT_EQ(Find<QGroupBox>("Frame1")->title(), "MPQ Functions");
    EXPECT_EQ(Find<QLabel>("Label1")->text(), "MPQ File:");
    EXPECT_EQ(Find<QLabel>("Label2")->text(), "as");
    EXPECT_EQ(Find<QLabel>("Label3")->text(), "to");
    EXPECT_EQ(Find<QLabel>("Label4")->text(),
              "Password unprotect does not yet work, If you need a file unprotected contact "
              "Orlwen with the map and your password. Correct Password REQUIRED!");
    // The index property repeats the number at the end of the control's name.
    EXPECT_EQ(Find<QRadioButton>("MPQChoice3")->property("index").toInt(), 3);
    EXPECT_EQ(Find<QPushButton>("Browse1")->property("index").toInt(), 1);
}

// What a caption needs beside its text is the style's: the room left for the text is asked of
// the style itself.
QRect CaptionRoom(const QAbstractButton* button) {
    QStyleOptionButton option;
    // Takes over the button's state, font and direction, which the style may use when it divides
    // up the space.
    option.initFrom(button);
    option.rect = button->rect();
    option.text = button->text();
    // Push buttons are the starting assumption; the two casts below replace it for tick boxes and
    // options, whose indicator takes part of the width.
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(button)) {
        element = QStyle::SE_RadioButtonContents;
    }
    return button->style()->subElementRect(element, &option, button);
}

TEST_F(WindowTest, EveryCaptionIsFullyVisibleAtTheLayoutsSizes) {
    // Searches through all levels of children, so a button added later is measured without being
    // listed here.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QFontMetrics metrics(button->font());
        const QRect room = CaptionRoom(button);
        EXPECT_LE(metrics.horizontalAdvance(button->text()), room.width());
        EXPECT_LE(metrics.height(), room.height());
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        // Only the first line counts: the credit line's text ends with a line break.
        const QString firstLine = label->text().split(QStringLiteral("\r\n")).first();
        // A label that wraps is measured as several lines at its own width; any other has to fit
        // on one.
        const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
        // The 10000 pixels of height let wrapped text grow freely. Label4, for example, must then
        // fit its own 855 twips, which are 57 pixels.
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, label->width(), 10000), flags, firstLine);
        EXPECT_LE(needed.width(), label->width());
        EXPECT_LE(needed.height(), label->height());
    }
    const QFontMetrics frameMetrics(Find<QGroupBox>("Frame1")->font());
    // The first row starts 240 twips below the frame's top, which is 16 pixels, so the title may
    // be no taller.
    EXPECT_LE(frameMetrics.height(), 16) << "the frame's title runs into the first row";
}

TEST_F(WindowTest, TabVisitsTheControlsInTabIndexOrderAndOnlyTheSelectedOption) {
    window->show();
    // Until the window is active no widget has the focus, and focusWidget below would give null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Notes the focused control and then presses Tab, so the list starts with the control focused
    // on entry and holds one name for each press.
    auto visit = [&](int presses) {
        std::vector<std::string> visited;
        for (int press = 0; press < presses; ++press) {
            visited.push_back(QApplication::focusWidget()->objectName().toStdString());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return visited;
    };
    // The fifteenth name is MPQFile again, which shows that the order closes into a ring. The
    // three options that are not selected do not appear.
    const std::vector<std::string> expected = {"MPQFile", "Browse0",     "Add1",    "Browse1",
                                               "Add2",    "AddCompress", "Rename1", "Rename2",
                                               "Delete",  "MPQChoice4",  "Pass",    "ProtectBackup",
                                               "Go",      "RunWinMPQ",   "MPQFile"};
    EXPECT_EQ(visit(15), expected);

    QTest::mouseClick(Find<QRadioButton>("MPQChoice2"), Qt::LeftButton);
    // The click took the focus to the option, so the walk is put back to its starting point.
    Find<QLineEdit>("MPQFile")->setFocus();
    // The option's stop moves with the selection: MPQChoice2 now comes right after AddCompress,
    // and MPQChoice4 is gone from between Delete and Pass.
    const std::vector<std::string> withRename = {
        "MPQFile", "Browse0", "Add1",   "Browse1", "Add2",          "AddCompress", "MPQChoice2",
        "Rename1", "Rename2", "Delete", "Pass",    "ProtectBackup", "Go",          "RunWinMPQ"};
    EXPECT_EQ(visit(14), withRename);
}

// Execute Command is the default button: Enter in any input, or on it, runs the command; Enter
// on another focused button presses that one.
TEST_F(WindowTest, EnterRunsTheCommandFromEveryInputAndPressesAFocusedButton) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(Find<QPushButton>("Go")->isDefault());
    const std::string noMap = "This MPQ File Does Not Exist"; // the MPQ File box is empty
    // Covers tick boxes, the selected option and the Go button as well as the text boxes, since
    // each could swallow the key in its own way.
    for (const char* input : {"MPQFile", "Add1", "Add2", "Rename1", "Rename2", "Delete", "Pass",
                              "AddCompress", "ProtectBackup", "MPQChoice4", "Go"}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(input);
            presenter.messages.clear();
            auto* control = Find<QWidget>(input);
            control->setFocus();
            // The Enter key of the number pad arrives with the keypad modifier, which must not be
            // mistaken for Shift and the like.
            QTest::keyClick(control, key,
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            // Exactly one message: a key handled by both the control and the window would run the
            // command twice and show two.
            EXPECT_EQ(presenter.messages, std::vector<std::string>{noMap});
        }
    }
    // Shift+Enter and the like are left to the control.
    presenter.messages.clear();
    QTest::keyClick(Find<QLineEdit>("Delete"), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(presenter.messages.empty());

    // With PATH naming a folder that does not exist, no program can be found through it, so the
    // button ends in a message.
    ui_testing::ScopedEnvironment noWine("PATH", std::string("/nonexistent"));
    presenter.messages.clear();
    Find<QPushButton>("RunWinMPQ")->setFocus();
    QTest::keyClick(Find<QPushButton>("RunWinMPQ"), Qt::Key_Return);
    ASSERT_EQ(presenter.messages.size(), 1u);
    // A message other than the missing archive's shows that the focused button was pressed and not
    // the default one.
    EXPECT_NE(presenter.messages[0], noMap);
}

TEST_F(WindowTest, FocusStartsInTheArchivePath) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), Find<QLineEdit>("MPQFile"));
}

TEST_F(WindowTest, PasswordIsMaskedTakesTwentyCharactersAndNoDrops) {
    auto* pass = Find<QLineEdit>("Pass");
    // Types 21 letters, a to u, one more than the box takes, so the final u is dropped.
    QTest::keyClicks(pass, "abcdefghijklmnopqrstu");
    EXPECT_EQ(pass->text(), "abcdefghijklmnopqrst");
    // The display shows one asterisk for each character kept, while text still gives the real
    // ones.
    EXPECT_EQ(pass->displayText(), QString(20, QLatin1Char('*')));
    EXPECT_FALSE(pass->acceptDrops());
    EXPECT_FALSE(pass->dragEnabled());
    // The command receives the shortened password, the same 20 characters the box holds.
    EXPECT_EQ(window->ReadCommandInputs().Pass, u"abcdefghijklmnopqrst");
}

TEST_F(WindowTest, CreditLinesNameTheAuthorAndTheLibraryVersionAsItStands) {
    auto* creditLine = Find<QLabel>("CreditLine");
    EXPECT_EQ(creditLine->text(), "Fenwright created by Orlwen.\r\n");
    auto* library = Find<QLabel>("SFMPQCredit");
    // The version is asked of the library at run time, so the expected text follows it and needs
    // no change here.
    EXPECT_EQ(library->text(), QStringLiteral("Uses ") +
                                   QString::fromUtf8(sfmpq::SFMpqGetVersionString()) +
                                   QStringLiteral(" for MPQ alteration."));
    EXPECT_TRUE(library->font().underline());
    EXPECT_EQ(library->font().weight(), QFont::Normal);
    // 8.25 points are 165 twips, and 165 divided by 15 gives 11 pixels.
    EXPECT_EQ(library->font().pixelSize(), 11); // 8.25 points at 15 twips a pixel
    EXPECT_EQ(library->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(library->cursor().shape(), Qt::PointingHandCursor);
    // Alignment is a set of flags, so only the horizontal centring is tested and any vertical flag
    // is left open.
    EXPECT_TRUE(library->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(creditLine->alignment() & Qt::AlignHCenter);
    // The other controls keep the window's font.
    EXPECT_EQ(creditLine->font(), window->font());
}

} // namespace
