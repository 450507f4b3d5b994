#pragma once
// Keeps the message boxes shown while it lives, in place of standing in a user's way.
#include "platform/dialog/MessageBox.h"

#include <string>
#include <vector>

namespace testing_support {

// Installed for its lifetime; the presenter it replaced comes back when it goes.
class RecordingPresenter final : public MessagePresenter {
  public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    RecordingPresenter(const RecordingPresenter&) = delete;
    RecordingPresenter& operator=(const RecordingPresenter&) = delete;
    void ShowMessage(const std::string& text) override { shown.push_back(text); }

    // Each box's text, in the order shown.
    std::vector<std::string> shown;

  private:
    MessagePresenter* previous_;
};

} // namespace testing_support
