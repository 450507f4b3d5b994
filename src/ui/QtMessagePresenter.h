#pragma once
// The result message box as a Qt message box: the text, one OK button, no icon, the caption
// "Fenwright", modal to the window, and wide enough that a window manager shows that caption whole.
// A detail (why a command failed) is its informative text, below the text.
#include "platform/dialog/MessageBox.h"

class QString;
class QWidget;

class QtMessagePresenter final : public MessagePresenter {
  public:
    explicit QtMessagePresenter(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text) override;
    // The detail is the box's informative text.
    void ShowMessageWithDetail(const std::string& text, const std::string& detail) override;

    // The least width of a box whose title bar shows this title whole.
    static int TitleRoom(const QString& title);

  private:
    QWidget* owner_;
};
