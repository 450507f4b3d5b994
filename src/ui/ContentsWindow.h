#pragma once
// "Contents of NAME": the files of one map with their sizes and storage, a filter, and whether
// the map is protected. It only reads: "Rename..." and "Delete" hand the chosen file to the main
// window's boxes, whose command then changes the map. Files dragged out to a file manager are
// taken out as fenwright-cli extract would take them out there. The list reloads when the map
// changes on disk.
#include "ui/MapContents.h"

#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class ContentsModel;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QSortFilterProxyModel;
class QTemporaryDir;
class QTreeView;

// One read of the map, done on a worker thread.
struct ContentsRead {
    std::optional<MapContents> contents;
    QString problem; // why the map could not be read
};

class ContentsWindow : public QWidget {
    Q_OBJECT

  public:
    ContentsWindow(const QString& map, QWidget* parent);
    ~ContentsWindow() override;

    const QString& Map() const { return map_; }

  signals:
    void RenameChosen(const QString& map, const QString& name);
    void DeleteChosen(const QString& map, const QString& name);
    // A read of the map has been shown.
    void Loaded();

  private slots:
    void Filter_Changed(const QString& text);
    void Files_SelectionChanged();
    void Files_ContextMenu(const QPoint& position);
    void RenameFile_Click();
    void DeleteFile_Click();
    void Map_Changed();
    void ContentsArrived();

  private:
    void Reload();
    // The name of the one chosen file, if exactly one is.
    std::optional<QString> ChosenName() const;
    QMimeData* DragOut(const QStringList& names);

    QString map_;
    QLineEdit* Filter = nullptr;
    QLabel* ProtectedNotice = nullptr;
    QTreeView* Files = nullptr;
    QLabel* Summary = nullptr;
    QPushButton* RenameFile = nullptr;
    QPushButton* DeleteFile = nullptr;
    ContentsModel* model_ = nullptr;
    QSortFilterProxyModel* shown_ = nullptr;
    QFileSystemWatcher changes_;
    QTimer reloadSoon_; // a change comes as a burst of writes: read once it is over
    QFutureWatcher<ContentsRead> reading_;
    std::unique_ptr<QTemporaryDir> dragFolder_;
    std::size_t fileCount_ = 0;
    std::size_t unnamed_ = 0;
    QString readProblem_;
};
