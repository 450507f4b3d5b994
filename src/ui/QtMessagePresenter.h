#pragma once
// The result message box as a Qt message box: the text, one OK button, no icon, the caption
// "Fenwright", modal to the window, and wide enough that a window manager shows that caption whole.
#include "platform/dialog/MessageBox.h"

class QString;
class QWidget;

class QtMessagePresenter final : public MessagePresenter {
  public:
    explicit QtMessagePresenter(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text) override;

    // The least width of a box whose title bar shows this title whole.
    static int TitleRoom(const QString& title);

  private:
    QWidget* owner_;
};
