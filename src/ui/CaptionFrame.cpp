/*
 * Paints a group box whose outline runs through the middle of its caption. It replaces the style's
 * painting entirely, so the title appears as plain text.
 */
#include "ui/CaptionFrame.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace {
constexpr int kCaptionIndent = 6;
constexpr int kCaptionPadding = 2;
constexpr qreal kCornerRadius = 2.0;
} // namespace

CaptionFrame::CaptionFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

void CaptionFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // Half of this places the top line: a 14-pixel caption puts it at 7.5.
    const int captionHeight = metrics.height();

    // Drawn here rather than by the style: styles put their group box line below the caption.
    const QRectF line = QRectF(rect().adjusted(0, captionHeight / 2, -1, -1)).translated(0.5, 0.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRoundedRect(line, kCornerRadius, kCornerRadius);

    const QRect captionRect(
        kCaptionIndent, 0, metrics.horizontalAdvance(title()) + 2 * kCaptionPadding, captionHeight);
    // Wipes the line behind the caption, so it must come after the outline and before the text.
    painter.fillRect(captionRect, palette().brush(backgroundRole()));
    style()->drawItemText(&painter, captionRect, Qt::AlignCenter, palette(), isEnabled(), title(),
                          foregroundRole());
}
