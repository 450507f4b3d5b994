/*
 * Hands each message to the one installed presenter, which is standard error's until another is
 * installed.
 */
#include "platform/dialog/MessageBox.h"

#include <cstdio>

namespace {

class StandardErrorPresenter final : public MessagePresenter {
  public:
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
};

StandardErrorPresenter standardError;
// The platform's one message box: every box of the process goes through it.
MessagePresenter* installed = &standardError;

} // namespace

// The pointer is kept, not owned: a presenter must outlive its time here. The returned one can be
// installed again.
MessagePresenter* InstallMessagePresenter(MessagePresenter* presenter) {
    MessagePresenter* previous = installed;
    installed = presenter ? presenter : &standardError;
    return previous;
}

void MessageBoxOK(const std::string& text) {
    installed->ShowMessage(text);
}

void MessageBoxOK(const std::string& text, const std::string& detail) {
    // A presenter's own detail method is thus never called from here with an empty detail.
    if (detail.empty()) {
        installed->ShowMessage(text);
    } else {
        installed->ShowMessageWithDetail(text, detail);
    }
}
