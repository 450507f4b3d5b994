#pragma once
// The command line of the window program: "fenwright [--contents] [MAP]", "--help", "--version".
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

// The map named by the first argument after the program's name: a path as given, or the local
// path of a "file:" address, as file managers pass them. None when there is no argument, or
// when an address names no local file.
std::optional<QString> MapFromArguments(const QStringList& arguments);

// What the program is asked to do.
struct StartRequest {
    enum class Kind { OpenWindow, PrintHelp, PrintVersion };
    Kind kind = Kind::OpenWindow;
    std::optional<QString> map;
    bool showContents = false; // the contents window of the map, beside the main window
};

// Reads the arguments (the program's name first). An argument that is no option of the program
// is the map, whatever it looks like: "-odd name.w3x" opens that file, as it always did.
StartRequest ReadStartArguments(const QStringList& arguments);

// The text of "--help", and of "--version" (the program's name and version).
QString StartHelpText();
QString StartVersionText();
