// Drops onto the six text boxes, built as a file manager, an editor and a browser build them,
// and delivered through Qt's own drag-and-drop events.
#include "UiTestSupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui_testing::WindowTest;

// Checks what each kind of drop leaves in the text boxes and which action is reported back to the
// source of the drag. FromFileManager and FromEditor build the dragged data, and DropOnto sends it
// to a box as the enter, move and drop events of one drag, stopping early if the box refuses the
// enter. The tests then compare the box's text and the returned outcome. The rule they pin down is
// that a dropped file gives its plain path, while text that says something other than the file
// list is taken as it stands.
const char* const kDropBoxes[] = {"MPQFile", "Add1", "Add2", "Rename1", "Rename2", "Delete"};

// What a file manager puts on a drag of files: the file list, and the same list as text.
std::unique_ptr<QMimeData> FromFileManager(const QStringList& paths, bool textAsAddresses) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QStringList lines;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
        // As an address, a blank becomes %20 and "ü" becomes %C3%BC, so the text differs from the
        // path the box should show; otherwise the two are the same.
        lines.append(textAsAddresses ? QString::fromUtf8(urls.last().toEncoded()) : path);
    }
    data->setUrls(urls);
    // Each line ends with a carriage return and line feed, the last one too, so even a single
    // file's text is not exactly its path.
    data->setText(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    return data;
}

// Carries text alone, with no file list beside it.
std::unique_ptr<QMimeData> FromEditor(const QString& text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

// The defaults describe a drag that was refused on entry: not accepted, no action.
struct DropOutcome {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Enter, move and drop, as Qt delivers a drag that ends on the box; offered copy or move.
DropOutcome DropOnto(QWidget* box, const QMimeData& data) {
    const QPointF inside(box->width() / 2.0, box->height() / 2.0);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(inside.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    // Proposes a move each time, so a copy in the outcome can only come from the box's own choice.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(box, &enter);
    // Qt sends no move or drop to a widget that refused the enter, so the sequence ends here too.
    if (!enter.isAccepted()) {
        return {};
    }
    QDragMoveEvent move(inside.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(box, &move);
    QDropEvent drop(inside, offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(box, &drop);
    // Read after the event was handled, so this is the action the box settled on, which the source
    // of a real drag would be told.
    return {drop.isAccepted(), drop.dropAction()};
}

TEST_F(WindowTest, AFileFromTheFileManagerPutsItsPathIntoEachBox) {
    // Blanks, parentheses and a letter outside ASCII show up any decoding slip between address and
    // path.
    const QString path = QStringLiteral("/home/mapper/Warcraft III/Maps/(4) Lost Temple ü.w3m");
    for (bool textAsAddresses : {true, false}) {
        for (const char* name : kDropBoxes) {
            SCOPED_TRACE(std::string(name) + (textAsAddresses ? " (addresses)" : " (paths)"));
            auto* box = Find<QLineEdit>(name);
            // Text already in the box must be replaced by the drop, not added to.
            box->setText(QStringLiteral("typed before"));
            const DropOutcome outcome = DropOnto(box, *FromFileManager({path}, textAsAddresses));
            EXPECT_TRUE(outcome.accepted);
            // A move would let the file manager delete the map.
            EXPECT_EQ(outcome.action, Qt::CopyAction);
            EXPECT_EQ(box->text(), path);
        }
    }
}

TEST_F(WindowTest, ThreeDroppedFilesPutTheFirstOnesPath) {
    auto* add1 = Find<QLineEdit>("Add1");
    // The text lists all three files as addresses, so it matches the file list and the path rule
    // applies, not the text rule.
    DropOnto(add1, *FromFileManager({"/maps/units.slk", "/maps/b.txt", "/maps/c.wav"}, true));
    EXPECT_EQ(add1->text(), "/maps/units.slk");
}

TEST_F(WindowTest, DroppedTextFromElsewhereWinsOverTheFileList) {
    struct Case {
        const char* what;
        // A function rather than ready data, because QMimeData cannot be copied; each case builds
        // its own when its turn comes.
        std::function<std::unique_ptr<QMimeData>()> make;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"an editor's text", [] { return FromEditor("Units\\UnitData.slk"); },
         "Units\\UnitData.slk"},
        {"text with blanks kept", [] { return FromEditor("  war3map.j "); }, "  war3map.j "},
        {"a file list with other text",
         [] {
             auto data = FromFileManager({"/maps/a.w3m"}, true);
             // Replaces the text that matched the file list, so the two now disagree and the text
             // must win.
             data->setText("war3map.wtg");
             return data;
         },
         "war3map.wtg"},
        {"a browser's link",
         [] {
             auto data = std::make_unique<QMimeData>();
             // An address that is no local file has no path to offer, so the link's text is what
             // the box takes.
             data->setUrls({QUrl("https://example.org/maps/a.w3m")});
             data->setText("https://example.org/maps/a.w3m");
             return data;
         },
         "https://example.org/maps/a.w3m"},
        {"text naming one dropped file among others",
         [] {
             auto data = FromFileManager({"/maps/a.w3m"}, true);
             // The first line names the dropped file but the second does not, so the text as a
             // whole is not the file list and must arrive complete, line break included.
             data->setText("file:///maps/a.w3m\nnotes");
             return data;
         },
         "file:///maps/a.w3m\nnotes"},
    };
    for (const Case& drop : cases) {
        SCOPED_TRACE(drop.what);
        auto* box = Find<QLineEdit>("Rename2");
        // All cases share one box, so it is emptied to keep one result from standing in for the
        // next.
        box->clear();
        EXPECT_TRUE(DropOnto(box, *drop.make()).accepted);
        EXPECT_EQ(box->text(), drop.expected);
    }
}

TEST_F(WindowTest, ADropOfNeitherFilesNorTextChangesNothing) {
    auto* box = Find<QLineEdit>("Delete");
    box->setText("kept");
    auto image = std::make_unique<QMimeData>();
    image->setData("image/png", QByteArray("\x89PNG", 4));
    EXPECT_FALSE(DropOnto(box, *image).accepted);
    auto remoteOnly = std::make_unique<QMimeData>();
    // A file list alone is not enough: with no local file in it and no text set, the drop is
    // refused.
    remoteOnly->setUrls({QUrl("https://example.org/a.w3m")});
    EXPECT_FALSE(DropOnto(box, *remoteOnly).accepted);
    // Checked after both refusals, so neither drop may have changed the text.
    EXPECT_EQ(box->text(), "kept");
}

TEST_F(WindowTest, TheSixBoxesStartDragsOfTheirSelectionAndThePasswordNone) {
    for (const char* name : kDropBoxes) {
        EXPECT_TRUE(Find<QLineEdit>(name)->dragEnabled()) << name;
        EXPECT_TRUE(Find<QLineEdit>(name)->acceptDrops()) << name;
    }
    // The password box must neither take drops nor give its text away by dragging.
    EXPECT_FALSE(Find<QLineEdit>("Pass")->acceptDrops());
    EXPECT_FALSE(Find<QLineEdit>("Pass")->dragEnabled());
}

} // namespace
