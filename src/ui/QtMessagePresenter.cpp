#include "ui/QtMessagePresenter.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMessageBox>
#include <QString>
#include <QTextDocument>

namespace {

// Qt sizes a box to its text and leaves its title only 50 pixels beyond the title's width, in
// Qt's own font; the window manager's title font is usually bolder and bigger, and its buttons
// take room, so a box with a short text got its caption cut to "F...". This box is at least as
// wide as TitleRoom gives.
class ResultBox final : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    // Qt sets the box's fixed size from its text when it is shown and whenever its layout
    // asks again; the title's room is applied after each.
    bool event(QEvent* event) override {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) {
            const int wanted = QtMessagePresenter::TitleRoom(windowTitle());
            if (width() < wanted) {
                setFixedWidth(wanted);
            }
        }
        return handled;
    }
};

} // namespace

int QtMessagePresenter::TitleRoom(const QString& title) {
    // A title bar font half again as big as the window's, bold, as desktop themes draw them;
    // beside the title, room for a close button and the window menu on either side.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    if (font.pixelSize() > 0) {
        font.setPixelSize(font.pixelSize() * 3 / 2);
    } else {
        font.setPointSizeF(font.pointSizeF() * 1.5);
    }
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(title) + 6 * metrics.height();
}

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The informative text has no format of its own and is shown as rich text when it looks like
// it: a reason that names a path such as "<b>.w3x" is escaped so that it shows as it is.
QString AsShown(const QString& detail) {
    if (!Qt::mightBeRichText(detail)) {
        return detail;
    }
    return QStringLiteral("<p style=\"white-space: pre-wrap\">") + detail.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace

void QtMessagePresenter::ShowMessage(const std::string& text) {
    ShowMessageWithDetail(text, std::string());
}

void QtMessagePresenter::ShowMessageWithDetail(const std::string& text, const std::string& detail) {
    ResultBox box(QMessageBox::NoIcon, QStringLiteral("Fenwright"), FromUtf8(text), QMessageBox::Ok,
                  owner_);
    box.setTextFormat(Qt::PlainText);
    if (!detail.empty()) {
        box.setInformativeText(AsShown(FromUtf8(detail)));
    }
    box.setDefaultButton(QMessageBox::Ok);
    // A box shown while a command still runs (the backup warning) needs the normal pointer.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    QApplication::restoreOverrideCursor();
}
