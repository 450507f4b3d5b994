#include "platform/dialog/OpenFileDialog.h"

#include "platform/wine/WinePrefix.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The size of the record as the 32-bit system defines it, up to lpTemplateName.
constexpr DWORD kRecordSize = 76;

OpenDialogDriver& Driver() {
    static OpenDialogDriver driver;
    return driver;
}

struct FilterPair {
    QString description;
    QStringList patterns;
};

// The pairs of a NUL-separated list that an empty item ends; a description without its patterns
// is dropped.
std::vector<FilterPair> FilterPairs(const char* list) {
    std::vector<FilterPair> pairs;
    if (list == nullptr) {
        return pairs;
    }
    while (*list != '\0') {
        const char* description = list;
        list += std::strlen(list) + 1;
        if (*list == '\0') {
            break;
        }
        const QString patterns = QString::fromUtf8(list);
        list += std::strlen(list) + 1;
        pairs.push_back({QString::fromUtf8(description), patterns.split(u';', Qt::SkipEmptyParts)});
    }
    return pairs;
}

// A pattern as Qt matches it, with the system's meaning: "*.*" is every file, and letters match
// without regard to case.
QString QtPattern(QString pattern) {
    pattern = pattern.trimmed();
    if (pattern == u"*.*") {
        return QStringLiteral("*");
    }
    if (pattern.contains(u'[')) {
        return pattern;
    }
    QString matched;
    for (QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper()) {
            matched += u'[';
            matched += c.toLower();
            matched += c.toUpper();
            matched += u']';
        } else {
            matched += c;
        }
    }
    return matched;
}

// Qt takes the patterns from the last parentheses of a filter and, with HideNameFilterDetails,
// shows what comes before them: so the description is shown as it stands.
QString QtFilter(const FilterPair& pair) {
    QStringList patterns;
    for (const QString& pattern : pair.patterns) {
        patterns << QtPattern(pattern);
    }
    if (patterns.isEmpty()) {
        patterns << QStringLiteral("*");
    }
    return pair.description + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// The position in `pairs` of the filter that the dialog has in use, or -1. With the details hidden,
// Qt 6.4 names it by the description that it shows (simplified); later versions by the whole
// filter.
qsizetype FilterInUse(const std::vector<FilterPair>& pairs, const QStringList& filters,
                      const QString& selected) {
    if (const qsizetype whole = filters.indexOf(selected); whole >= 0) {
        return whole;
    }
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        if (pairs[at].description.simplified() == selected.simplified()) {
            return static_cast<qsizetype>(at);
        }
    }
    return -1;
}

bool UsesQtOwnDialog() {
    const QString platform = QGuiApplication::platformName();
    return Driver() || platform == u"offscreen" || platform == u"minimal";
}

QString StartingFolder(const char* folder) {
    if (wine::IsWindowsPath(folder)) {
        if (auto mapped = wine::UnixPathFromWindows(folder)) {
            return QString::fromStdString(mapped->string());
        }
    }
    return QString::fromUtf8(folder);
}

} // namespace

OpenDialogDriver InstallOpenDialogDriver(OpenDialogDriver driver) {
    OpenDialogDriver previous = std::move(Driver());
    Driver() = std::move(driver);
    return previous;
}

BOOL GetOpenFileNameA(OPENFILENAMEA* record) {
    if (record == nullptr ||
        (record->lStructSize != kRecordSize && record->lStructSize != sizeof(OPENFILENAMEA)) ||
        record->lpstrFile == nullptr || record->nMaxFile == 0) {
        return 0;
    }
    QFileDialog dialog(static_cast<QWidget*>(record->hwndOwner),
                       record->lpstrTitle ? QString::fromUtf8(record->lpstrTitle) : QString());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((record->Flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                           : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, UsesQtOwnDialog());

    const std::vector<FilterPair> pairs = FilterPairs(record->lpstrFilter);
    QStringList filters;
    for (const FilterPair& pair : pairs) {
        filters << QtFilter(pair);
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // 0 stands for the first; so does a position past the end of this list.
        DWORD position = record->nFilterIndex == 0 ? 1 : record->nFilterIndex;
        if (position > static_cast<DWORD>(filters.size())) {
            position = 1;
        }
        dialog.selectNameFilter(filters.at(static_cast<qsizetype>(position - 1)));
    }
    if (record->lpstrInitialDir != nullptr && *record->lpstrInitialDir != '\0') {
        dialog.setDirectory(StartingFolder(record->lpstrInitialDir));
    }
    const std::string startingName(record->lpstrFile, strnlen(record->lpstrFile, record->nMaxFile));
    // A name box of blanks only would put them before whatever the user types.
    if (startingName.find_first_not_of(' ') != std::string::npos) {
        dialog.selectFile(QString::fromUtf8(startingName));
    }

    if (const OpenDialogDriver& driver = Driver()) {
        QTimer::singleShot(0, &dialog, [&dialog, driver] { driver(dialog); });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return 0;
    }
    const std::string chosen = dialog.selectedFiles().constFirst().toStdString();
    if (chosen.size() + 1 > record->nMaxFile) {
        return 0;
    }
    std::memcpy(record->lpstrFile, chosen.c_str(), chosen.size() + 1);
    const std::size_t nameStart =
        chosen.rfind('/') == std::string::npos ? 0 : chosen.rfind('/') + 1;
    const std::string name = chosen.substr(nameStart);
    const std::size_t dot = name.rfind('.');
    record->nFileOffset = static_cast<WORD>(nameStart);
    record->nFileExtension =
        static_cast<WORD>(dot == std::string::npos ? chosen.size() : nameStart + dot + 1);
    if (record->lpstrFileTitle != nullptr && name.size() + 1 <= record->nMaxFileTitle) {
        std::memcpy(record->lpstrFileTitle, name.c_str(), name.size() + 1);
    }
    if (const qsizetype used = FilterInUse(pairs, filters, dialog.selectedNameFilter());
        used >= 0) {
        record->nFilterIndex = static_cast<DWORD>(used + 1);
    }
    return 1;
}
