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

QStringList FoldedAll(const QStringList& names) {
    QStringList folded;
    folded.reserve(names.size());
    for (const QString& name : names) {
        folded.append(FoldedAsArchived(name));
    }
    return folded;
}

// Runs on the worker thread: the map's names, and the same with every folder they lie in
// ("Units\", "Sound\Music\"), each sorted for the list and folded for the match.
MapNameCompletion::OfferedNames ReadNames(const QString& archive) {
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
    QStringList folded = FoldedAll(names);

    QStringList withFolders = names;
    QSet<QString> folders; // as the archive tells them apart
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        for (qsizetype end = name.indexOf(u'\\'); end > 0; end = name.indexOf(u'\\', end + 1)) {
            // Folding keeps every character where it was.
            const QString foldedFolder = folded[i].left(end + 1);
            if (!folders.contains(foldedFolder)) {
                folders.insert(foldedFolder);
                withFolders.append(name.left(end + 1));
            }
        }
    }
    std::sort(withFolders.begin(), withFolders.end(), ComesFirst);
    QStringList foldedWithFolders = FoldedAll(withFolders);
    return {std::move(names), std::move(folded), std::move(withFolders),
            std::move(foldedWithFolders)};
}

} // namespace

ArchiveNameCompleter::ArchiveNameCompleter(ArchivedNamesModel* names, QObject* parent)
    : QCompleter(names, parent) {
    // Folded on both sides, so compared exactly; the names are sorted for people, not by their
    // folded form, so the completer searches them in order.
    setCompletionRole(kFoldedNameRole);
    setCaseSensitivity(Qt::CaseSensitive);
    setModelSorting(QCompleter::UnsortedModel);
    setCompletionMode(QCompleter::PopupCompletion);
}

QStringList ArchiveNameCompleter::splitPath(const QString& path) const {
    return {FoldedAsArchived(path)};
}

QString ArchiveNameCompleter::pathFromIndex(const QModelIndex& index) const {
    return index.data(Qt::DisplayRole).toString();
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
        if (!names_.Names().isEmpty() || !namesArchive_.isEmpty()) {
            names_.SetNames({}, {});
            namesAndFolders_.SetNames({}, {});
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
    OfferedNames read = reading_.result();
    names_.SetNames(std::move(read.names), std::move(read.foldedNames));
    namesAndFolders_.SetNames(std::move(read.withFolders), std::move(read.foldedWithFolders));
    namesArchive_ = readingArchive_;
    emit NamesChanged();
}
