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
    // The same box with a second, smaller text below the first: why it came up. A presenter
    // without room for it shows it on the line after the text.
    virtual void ShowMessageWithDetail(const std::string& text, const std::string& detail) {
        ShowMessage(detail.empty() ? text : text + "\n" + detail);
    }
};

// Installs the presenter for the rest of the run (nullptr restores standard error) and gives
// the one it replaces.
MessagePresenter* InstallMessagePresenter(MessagePresenter* presenter);

// Shows the box through the installed presenter.
void MessageBoxOK(const std::string& text);
// The box with its detail text (none when it is empty).
void MessageBoxOK(const std::string& text, const std::string& detail);
