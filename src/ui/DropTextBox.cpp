/*
 * Replaces a line edit's drag handling so that a drop is accepted as a copy and passed on by
 * signal, leaving the box's text as it was. Enter and move events tell the source whether a drop
 * is welcome.
 */
#include "ui/DropTextBox.h"

#include "ui/DropData.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

namespace {

bool OffersFilesOrText(const QMimeData* data) {
    return data && (FirstDroppedFile(*data) || DroppedText(*data));
}

// Always a copy: a move would let the source delete the dropped file or the dragged text.
void AcceptAsCopy(QDropEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace

DropTextBox::DropTextBox(QWidget* parent) : QLineEdit(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
}

void DropTextBox::dragEnterEvent(QDragEnterEvent* event) {
    if (OffersFilesOrText(event->mimeData())) {
        AcceptAsCopy(event);
    } else {
        event->ignore();
    }
}

// Needs the same answer as on entry, or the line edit would judge the drag by its own rules.
void DropTextBox::dragMoveEvent(QDragMoveEvent* event) {
    if (OffersFilesOrText(event->mimeData())) {
        AcceptAsCopy(event);
    } else {
        event->ignore();
    }
}

void DropTextBox::dropEvent(QDropEvent* event) {
    const QMimeData* dropped = event->mimeData();
    if (!dropped) {
        event->ignore();
        return;
    }
    AcceptAsCopy(event);
    // The data lasts only for this event, so a slot must read it at once.
    emit OLEDragDrop(*dropped);
}
