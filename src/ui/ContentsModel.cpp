#include "ui/ContentsModel.h"

#include "ui/ArchivedNames.h"

#include <QMimeData>

#include <set>
#include <utility>

ContentsModel::ContentsModel(DragOut dragOut, QObject* parent)
    : QAbstractTableModel(parent), dragOut_(std::move(dragOut)) {}

void ContentsModel::SetFiles(std::vector<ContentsEntry> files) {
    // The reset makes views and proxies drop their indexes, and the selection with them;
    // ContentsWindow puts the selection back by name.
    beginResetModel();
    files_ = std::move(files);
    endResetModel();
}

QString ContentsModel::NameAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= files_.size()) {
        return {};
    }
    const std::string& name = files_[static_cast<std::size_t>(row)].name;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

int ContentsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children. Answering otherwise would make a tree
    // view look for rows below each file.
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

int ContentsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ContentsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= files_.size()) {
        return {};
    }
    const ContentsEntry& file = files_[static_cast<std::size_t>(index.row())];
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() == Size || index.column() == StoredSize;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role == kFoldedNameRole) {
        if (index.column() != Name) {
            return {};
        }
        return QString::fromUtf8(file.foldedName.data(),
                                 static_cast<qsizetype>(file.foldedName.size()));
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
        return {};
    }
    switch (index.column()) {
    case Name:
        return NameAt(index.row());
    case Size:
        return static_cast<qulonglong>(file.size); // a number, so that it sorts as one
    case StoredSize:
        return static_cast<qulonglong>(file.storedSize);
    case Storage:
        return QString::fromStdString(file.storage);
    default:
        return {};
    }
}

QVariant ContentsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case Name:
        return QStringLiteral("Name");
    case Size:
        return QStringLiteral("Size");
    case StoredSize:
        return QStringLiteral("Stored size");
    case Storage:
        return QStringLiteral("Storage");
    default:
        return {};
    }
}

Qt::ItemFlags ContentsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ContentsModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* ContentsModel::mimeData(const QModelIndexList& indexes) const {
    QStringList names;
    std::set<int> rows;
    for (const QModelIndex& index : indexes) {
        // A selected row arrives as one index for each column: three whole rows are 12 indexes,
        // and the set lets each row's name through once.
        if (index.isValid() && rows.insert(index.row()).second) {
            names << NameAt(index.row());
        }
    }
    // Null, for no names, no callback or nothing taken out, makes the view start no drag.
    // Otherwise the caller owns the result.
    return names.isEmpty() || !dragOut_ ? nullptr : dragOut_(names);
}

Qt::DropActions ContentsModel::supportedDragActions() const {
    // The files taken out for the drag are the drop's to keep.
    return Qt::CopyAction;
}
