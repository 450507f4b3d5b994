#include "ui/StartArguments.h"

#include <QUrl>

std::optional<QString> MapFromArguments(const QStringList& arguments) {
    if (arguments.size() < 2 || arguments[1].isEmpty()) {
        return std::nullopt;
    }
    const QString& argument = arguments[1];
    if (!argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        return argument;
    }
    const QUrl address(argument, QUrl::StrictMode);
    if (!address.isValid() || !address.isLocalFile()) {
        return std::nullopt;
    }
    // A host other than this machine's names a file elsewhere, which no path here reaches.
    const QString host = address.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QString path = address.path(QUrl::FullyDecoded);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}
