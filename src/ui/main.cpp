#include "platform/dialog/MessageBox.h"
#include "ui/Form1.h"
#include "ui/QtMessagePresenter.h"
#include "ui/StartArguments.h"

#include <QApplication>
#include <QFile>
#include <QStringList>

int main(int argc, char** argv) {
    // Qt sees only the program's name: the one argument is the map, whatever it looks like.
    int qtArgumentCount = 1;
    QApplication application(qtArgumentCount, argv);
    application.setApplicationName(QStringLiteral("Fenwright"));
    // Ties the window to its desktop entry, whose icon the desktop then shows for it.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.fenwright.Fenwright"));

    QStringList arguments;
    for (int index = 0; index < argc; ++index) {
        arguments << QFile::decodeName(argv[index]);
    }

    Form1 window;
    if (const std::optional<QString> map = MapFromArguments(arguments)) {
        window.OpenWith(*map);
    }
    QtMessagePresenter presenter(&window);
    InstallMessagePresenter(&presenter);
    window.show();
    const int status = application.exec();
    InstallMessagePresenter(nullptr);
    return status;
}
