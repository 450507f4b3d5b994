#pragma once
// The rows of the contents window: one a file, with its name, size, stored size and storage.
// The name column gives its name folded as the archive folds it under kFoldedNameRole.
// Files dragged out of it are taken out below a fresh folder first (DragExtraction), and the
// drag offers what landed there.
#include "ui/MapContents.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <vector>

class QMimeData;

class ContentsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { Name, Size, StoredSize, Storage, ColumnCount };

    // What a drag of these names offers: the files (or their top folders) taken out for it, or
    // nothing when none could be.
    using DragOut = std::function<QMimeData*(const QStringList& names)>;

    ContentsModel(DragOut dragOut, QObject* parent);

    void SetFiles(std::vector<ContentsEntry> files);
    QString NameAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

  private:
    DragOut dragOut_;
    std::vector<ContentsEntry> files_;
};
