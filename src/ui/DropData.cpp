/*
 * Reads from a drop the first local file and the plain text, each independently of the other.
 * DroppedText compares the text with the file list, so a file manager's drop can yield a file and
 * no text.
 */
#include "ui/DropData.h"

#include <QList>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace {

QList<QUrl> DroppedFiles(const QMimeData& data) {
    QList<QUrl> files;
    if (!data.hasUrls()) {
        return files;
    }
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            files.append(url);
        }
    }
    return files;
}

bool OffersPlainText(const QMimeData& data) {
    // QMimeData::hasText() also answers true for a bare file list, which is not text.
    for (const QString& format : data.formats()) {
        // Parameters may follow the type, as in "text/plain;charset=utf-8".
        if (format == QLatin1String("text/plain") ||
            format.startsWith(QLatin1String("text/plain;"))) {
            return true;
        }
    }
    return false;
}

bool NamesDroppedFile(const QString& line, const QList<QUrl>& files) {
    for (const QUrl& file : files) {
        if (line == file.toLocalFile() || line == file.toString() ||
            line == QString::fromUtf8(file.toEncoded())) {
            return true;
        }
    }
    return false;
}

// One line that names no dropped file makes the whole text count as text.
bool OnlyRepeatsFileList(const QString& text, const QList<QUrl>& files) {
    if (files.isEmpty()) {
        return false;
    }
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    bool namedAny = false;
    for (const QString& line : lines) {
        // Trimming also removes the carriage return left by CRLF line ends.
        const QString name = line.trimmed();
        if (name.isEmpty()) {
            continue;
        }
        if (!NamesDroppedFile(name, files)) {
            return false;
        }
        namedAny = true;
    }
    // Text of blank lines alone names no file, so it does not count as a repeated list.
    return namedAny;
}

} // namespace

std::optional<QString> FirstDroppedFile(const QMimeData& data) {
    const QList<QUrl> files = DroppedFiles(data);
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files.first().toLocalFile();
}

std::optional<QString> DroppedText(const QMimeData& data) {
    if (!OffersPlainText(data)) {
        return std::nullopt;
    }
    const QString text = data.text();
    if (OnlyRepeatsFileList(text, DroppedFiles(data))) {
        return std::nullopt;
    }
    return text;
}
