#pragma once
// The result message box as a Qt message box: the text, one OK button, no icon, the caption
// "Fenwright", modal to the window.
#include "platform/dialog/MessageBox.h"

class QWidget;

class QtMessagePresenter final : public MessagePresenter {
  public:
    explicit QtMessagePresenter(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text) override;

  private:
    QWidget* owner_;
};
