#pragma once
// A frame whose caption sits on its top line, as on the desktop the layout was drawn for: the
// first row of controls starts 16 pixels down, where a frame with the caption above its line
// would still have the line.
#include <QGroupBox>

class CaptionFrame : public QGroupBox {
    Q_OBJECT

  public:
    CaptionFrame(const QString& caption, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
