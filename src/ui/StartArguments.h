#pragma once
// The command line of the window program: "fenwright [MAP]".
#include <QString>
#include <QStringList>

#include <optional>

// The map named by the first argument after the program's name: a path as given, or the local
// path of a "file:" address, as file managers pass them. None when there is no argument, or
// when an address names no local file.
std::optional<QString> MapFromArguments(const QStringList& arguments);
