#include "ui/ArchivedNames.h"

#include "mpq/api/Archive.h"

#include <utility>

QString FoldedAsArchived(const QString& name) {
    const QByteArray bytes = name.toUtf8();
    const std::string folded = mpq::FoldedName(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromUtf8(folded.data(), static_cast<qsizetype>(folded.size()));
}

void ArchivedNamesModel::SetNames(QStringList names, QStringList folded) {
    beginResetModel();
    names_ = std::move(names);
    folded_ = std::move(folded);
    endResetModel();
}

int ArchivedNamesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant ArchivedNamesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        return names_.at(index.row());
    }
    if (role == kFoldedNameRole) {
        return folded_.at(index.row());
    }
    return {};
}
