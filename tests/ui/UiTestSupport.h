#pragma once
// The real window on the offscreen platform, with a presenter that records the message boxes
// instead of blocking, and an environment variable set for one test.
#include "platform/dialog/MessageBox.h"
#include "ui/Form1.h"

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace ui_testing {

class RecordingPresenter final : public MessagePresenter {
  public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// Sets (or, with nullopt, removes) one environment variable and restores it afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh window for every test, its boxes recorded.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = InstallMessagePresenter(&presenter);
        window = std::make_unique<Form1>();
    }
    void TearDown() override {
        window.reset();
        InstallMessagePresenter(previous_);
    }

    // The control of that object name; fails the test when there is none.
    template <typename Control> Control* Find(const char* name) {
        auto* control = window->findChild<Control*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << "no control " << name;
        return control;
    }

    RecordingPresenter presenter;
    std::unique_ptr<Form1> window;

  private:
    MessagePresenter* previous_ = nullptr;
};

} // namespace ui_testing
