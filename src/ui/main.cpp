#include "platform/dialog/MessageBox.h"
#include "ui/Form1.h"
#include "ui/QtMessagePresenter.h"
#include "ui/StartArguments.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

int PrintAndExit(int argc, char** argv, StartRequest::Kind kind) {
    // No display is needed to print: a core application only, for the program's name.
    int qtArgumentCount = argc > 0 ? 1 : 0;
    QCoreApplication application(qtArgumentCount, argv);
    const QString text =
        kind == StartRequest::Kind::PrintHelp ? StartHelpText() : StartVersionText();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A write past the file size limit (ulimit -f) then fails with EFBIG, and the change ends
    // as on a full disk, its bytes cut back, instead of the signal killing it midway.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments << QFile::decodeName(argv[index]);
    }
    const StartRequest request = ReadStartArguments(arguments);
    if (request.kind != StartRequest::Kind::OpenWindow) {
        return PrintAndExit(argc, argv, request.kind);
    }

    // Qt sees only the program's name: the arguments are the program's own, read above.
    int qtArgumentCount = 1;
    QApplication application(qtArgumentCount, argv);
    application.setApplicationName(QStringLiteral("Fenwright"));
    // Ties the window to its desktop entry, whose icon the desktop then shows for it.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.fenwright.Fenwright"));

    Form1 window;
    if (request.map) {
        window.OpenWith(*request.map);
    }
    QtMessagePresenter presenter(&window);
    InstallMessagePresenter(&presenter);
    window.show();
    if (request.showContents) {
        window.ShowContents();
    }
    const int status = application.exec();
    InstallMessagePresenter(nullptr);
    return status;
}
