#include "platform/dialog/MessageBox.h"
#include "ui/Form1.h"
#include "ui/QtMessagePresenter.h"

#include <QApplication>

int main(int, char** argv) {
    // The program takes no command line: Qt sees only the program's name.
    int qtArgumentCount = 1;
    QApplication application(qtArgumentCount, argv);
    application.setApplicationName(QStringLiteral("Fenwright"));

    Form1 window;
    QtMessagePresenter presenter(&window);
    InstallMessagePresenter(&presenter);
    window.show();
    const int status = application.exec();
    InstallMessagePresenter(nullptr);
    return status;
}
