#include "ui/MapNameCompletion.h"

#include "ui/MapContents.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

bool ComesFirst(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

// Runs on the worker thread: the map's names, and the same with every folder they lie in
// ("Units\", "Sound\Music\"), each sorted as the completer searches them.
std::pair<QStringList, QStringList> ReadNames(const QString& archive) {
    QStringList names;
    auto contents =
        ReadMapContents(QFile::encodeName(archive).toStdString(), ContentsDetail::NamesOnly);
    if (!contents) {
        return {};
    }
    names.reserve(static_cast<qsizetype>(contents->files.size()));
    for (const ContentsEntry& file : contents->files) {
        names.append(QString::fromUtf8(file.name.data(), static_cast<qsizetype>(file.name.size())));
    }
    std::sort(names.begin(), names.end(), ComesFirst);

    QStringList withFolders = names;
    QSet<QString> folders; // as the archive tells them apart: without case
    for (const QString& name : names) {
        for (qsizetype end = name.indexOf(u'\\'); end > 0; end = name.indexOf(u'\\', end + 1)) {
            const QString folder = name.left(end + 1);
            if (!folders.contains(folder.toUpper())) {
                folders.insert(folder.toUpper());
                withFolders.append(folder);
            }
        }
    }
    std::sort(withFolders.begin(), withFolders.end(), ComesFirst);
    return {names, withFolders};
}

} // namespace

ArchiveNameCompleter::ArchiveNameCompleter(QAbstractItemModel* names, QObject* parent)
    : QCompleter(names, parent) {
    setCaseSensitivity(Qt::CaseInsensitive);
    setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    setCompletionMode(QCompleter::PopupCompletion);
}

QStringList ArchiveNameCompleter::splitPath(const QString& path) const {
    QString asArchived = path;
    asArchived.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return {asArchived};
}

MapNameCompletion::MapNameCompletion(QLineEdit* archiveBox, QObject* parent)
    : QObject(parent), archiveBox_(archiveBox) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMilliseconds);
    connect(archiveBox_, &QLineEdit::textChanged, this, &MapNameCompletion::ArchiveBoxEdited);
    connect(&settle_, &QTimer::timeout, this, &MapNameCompletion::ReadSettledArchive);
    connect(&reading_, &QFutureWatcherBase::finished, this, &MapNameCompletion::NamesRead);
    // A command of this window or another program changed the map: its names may have too.
    connect(&changes_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
}

void MapNameCompletion::CompleteIn(QLineEdit* nameBox, Offer offer) {
    auto* completer =
        new ArchiveNameCompleter(offer == Offer::Files ? &names_ : &namesAndFolders_, nameBox);
    // The list in the box's own font, not the desktop's.
    completer->popup()->setFont(nameBox->font());
    nameBox->setCompleter(completer);
}

void MapNameCompletion::ArchiveBoxEdited() {
    settle_.start();
}

void MapNameCompletion::ReadSettledArchive() {
    const QString archive = archiveBox_->text();
    if (!changes_.files().isEmpty()) {
        changes_.removePaths(changes_.files());
    }
    if (!QFileInfo(archive).isFile()) {
        readingArchive_.clear();
        reading_.cancel();
        if (!names_.stringList().isEmpty() || !namesArchive_.isEmpty()) {
            names_.setStringList({});
            namesAndFolders_.setStringList({});
            namesArchive_.clear();
            emit NamesChanged();
        }
        return;
    }
    // A file replaced by a rename is a new file: watching it again follows the map.
    changes_.addPath(archive);
    readingArchive_ = archive;
    reading_.setFuture(QtConcurrent::run(ReadNames, archive));
}

void MapNameCompletion::NamesRead() {
    // A read of an archive the box no longer names gives nothing.
    if (reading_.isCanceled() || readingArchive_ != archiveBox_->text()) {
        return;
    }
    const auto [names, withFolders] = reading_.result();
    names_.setStringList(names);
    namesAndFolders_.setStringList(withFolders);
    namesArchive_ = readingArchive_;
    emit NamesChanged();
}
