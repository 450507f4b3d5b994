#pragma once
// The modal message box: text, one OK button, no icon, the caption "Fenwright". Whoever shows
// boxes in this process installs a presenter: the window a Qt message box, the command-line
// program standard error, tests a recorder. With none installed, boxes go to standard error.
#include <string>

class MessagePresenter {
  public:
    virtual ~MessagePresenter() = default;
    // Returns when the user has closed the box. The text is UTF-8.
    virtual void ShowMessage(const std::string& text) = 0;
};

// Installs the presenter for the rest of the run (nullptr restores standard error) and gives
// the one it replaces.
MessagePresenter* InstallMessagePresenter(MessagePresenter* presenter);

// Shows the box through the installed presenter.
void MessageBoxOK(const std::string& text);
