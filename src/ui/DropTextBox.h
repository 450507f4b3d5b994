#pragma once
// A text box that hands every drop of files or text to its window's drop handler, instead of
// inserting the text at the cursor, and starts a drag of its selected text.
#include <QLineEdit>

class QMimeData;

class DropTextBox : public QLineEdit {
    Q_OBJECT

  public:
    explicit DropTextBox(QWidget* parent);

  signals:
    void OLEDragDrop(const QMimeData& dropped);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
