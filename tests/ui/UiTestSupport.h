#pragma once
// The real window on the offscreen platform, with a presenter that records the message boxes
// instead of blocking, and an environment variable set for one test.
#include "platform/dialog/MessageBox.h"
#include "ui/Form1.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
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

// With FENWRIGHT_SCREENSHOTS set to a folder, saves the window as PNG there under `name`, with
// the other top-level widgets given (a completion list, a menu) drawn over it where they are.
// The README's pictures are taken this way; without the variable nothing is saved.
inline void SaveScreenshot(QWidget* window, const char* name,
                           std::initializer_list<QWidget*> over = {}) {
    const char* folder = std::getenv("FENWRIGHT_SCREENSHOTS");
    if (!folder || !*folder) {
        return;
    }
    QRect area = window->frameGeometry();
    for (QWidget* widget : over) {
        area |= widget->frameGeometry();
    }
    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(window->palette().color(QPalette::Window));
    QPainter painter(&picture);
    painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    for (QWidget* widget : over) {
        const QPoint at = widget->geometry().topLeft() - area.topLeft();
        painter.drawPixmap(at, widget->grab());
        // The offscreen platform has no window manager to frame a box.
        painter.setPen(QColor(90, 90, 90));
        painter.drawRect(QRect(at, widget->size()).adjusted(0, 0, -1, -1));
    }
    painter.end();
    const QString path = QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name);
    EXPECT_TRUE(picture.save(path, "PNG", 9)) << path.toStdString();
}

// StormLib, when it fails to open a file while it creates an archive, closes descriptor 0. The
// next descriptor opened is then 0, and Qt takes no notifications on 0: a file watcher made
// after that hears nothing. Call before a window watches files, to fill 0 again.
inline void RefillStandardInput() {
    if (::fcntl(0, F_GETFD) == -1) {
        ::open("/dev/null", O_RDONLY); // takes 0, the lowest free descriptor
    }
}

class RecordingPresenter final : public MessagePresenter {
  public:
    void ShowMessage(const std::string& text) override { ShowMessageWithDetail(text, ""); }
    void ShowMessageWithDetail(const std::string& text, const std::string& detail) override {
        messages.push_back(text);
        details.push_back(detail);
    }
    std::vector<std::string> messages;
    std::vector<std::string> details; // beside each message; "" for none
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
