#pragma once
// The names of the files in the map that the "MPQ File" box names, for the name boxes to
// complete. They are read on a worker thread once the box has settled on an archive (and again
// when the file changes), so that typing never waits on a large map.
#include <QCompleter>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "ui/ArchivedNames.h"

#include <utility>

class QLineEdit;

// Completes as the archive matches names (ArchivedNames.h): what is typed is folded and
// matched against the folded names; the name picked goes in as the archive spells it.
class ArchiveNameCompleter : public QCompleter {
    Q_OBJECT

  public:
    ArchiveNameCompleter(ArchivedNamesModel* names, QObject* parent);
    QStringList splitPath(const QString& path) const override;
    QString pathFromIndex(const QModelIndex& index) const override;
};

class MapNameCompletion : public QObject {
    Q_OBJECT

  public:
    // How long the box must stay unchanged before its archive is read.
    static constexpr int kSettleMilliseconds = 300;

    MapNameCompletion(QLineEdit* archiveBox, QObject* parent);

    // What a box completes: the files' names, or their folders too (for a new file's name).
    enum class Offer { Files, FilesAndFolders };

    // Gives the box a completer over the names.
    void CompleteIn(QLineEdit* nameBox, Offer offer);

    // The names now offered (sorted without regard to case), and the archive they are of.
    QStringList Names() const { return names_.Names(); }
    QStringList NamesAndFolders() const { return namesAndFolders_.Names(); }
    QString NamesArchive() const { return namesArchive_; }

    // What the worker thread reads: the names and the names with their folders, each sorted and
    // folded (FoldedAsArchived) in the same order.
    struct OfferedNames {
        QStringList names, foldedNames, withFolders, foldedWithFolders;
    };

  signals:
    // New names are offered (none for a box that names no archive).
    void NamesChanged();

  private slots:
    void ArchiveBoxEdited();
    void ReadSettledArchive();
    void NamesRead();

  private:
    QLineEdit* archiveBox_;
    QTimer settle_;
    ArchivedNamesModel names_;
    ArchivedNamesModel namesAndFolders_;
    QString namesArchive_;
    QString readingArchive_;
    QFutureWatcher<OfferedNames> reading_;
    QFileSystemWatcher changes_;
};
