// How the window takes a large map's names: the time from the "MPQ File" box settling on the map
// to the names being offered, and the longest the window's event loop went without running
// meanwhile (what a user typing then would wait at most); the same for the contents window's
// list, from its opening to its rows shown. Runs on the offscreen platform.
//
//   window_names MAP [ROUNDS]
#include "platform/dialog/MessageBox.h"
#include "ui/ContentsWindow.h"
#include "ui/Form1.h"
#include "ui/MapNameCompletion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_names MAP [ROUNDS]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgumentCount = 1;
    QApplication application(qtArgumentCount, argv);
    const QString map = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    Form1 window;
    auto* names = window.findChild<MapNameCompletion*>(QStringLiteral("MapNames"));
    auto* box = window.findChild<QLineEdit*>(QStringLiteral("MPQFile"));
    for (int round = 0; round < rounds; ++round) {
        box->clear();
        QEventLoop settleEmpty;
        QTimer::singleShot(MapNameCompletion::kSettleMilliseconds + 100, &settleEmpty,
                           &QEventLoop::quit);
        settleEmpty.exec();

        QElapsedTimer sinceSettled;
        qint64 longestGap = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QEventLoop read;
        QObject::connect(names, &MapNameCompletion::NamesChanged, &read, &QEventLoop::quit);
        box->setText(map);
        // From the moment the box settles: the debounce itself is a chosen wait.
        QTimer::singleShot(MapNameCompletion::kSettleMilliseconds, [&] {
            sinceSettled.start();
            sinceTick.start();
            ticker.start();
        });
        read.exec();
        const double readMs = static_cast<double>(sinceSettled.nsecsElapsed()) / 1e6;
        ticker.stop();
        std::printf("round %d: %lld names offered %.1f ms after the box settled; the event loop "
                    "waited at most %.2f ms meanwhile\n",
                    round + 1, static_cast<long long>(names->Names().size()), readMs,
                    static_cast<double>(longestGap) / 1e6);
    }
    for (int round = 0; round < rounds; ++round) {
        qint64 longestGap = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QElapsedTimer sinceOpened;
        sinceOpened.start();
        sinceTick.start();
        ticker.start();
        auto* contents = new ContentsWindow(map, nullptr);
        QEventLoop read;
        QObject::connect(contents, &ContentsWindow::Loaded, &read, &QEventLoop::quit);
        contents->show();
        read.exec();
        ticker.stop();
        std::printf("contents round %d: rows shown %.1f ms after the window opened; the event loop "
                    "waited at most %.2f ms meanwhile\n",
                    round + 1, static_cast<double>(sinceOpened.nsecsElapsed()) / 1e6,
                    static_cast<double>(longestGap) / 1e6);
        delete contents;
    }
    return 0;
}
