#pragma once
// Names in the window matched as the archive matches them: ASCII letters without case and "/"
// as "\", every other character as it is (an "ä" is no "Ä" to the archive).
#include <QAbstractListModel>
#include <QString>
#include <QStringList>

// The name folded as the archive folds it, for comparing with other folded names.
QString FoldedAsArchived(const QString& name);

// A role of the window's models that gives a name folded so.
constexpr int kFoldedNameRole = Qt::UserRole + 1;

// Names for a completer: shown as they are, matched through kFoldedNameRole.
class ArchivedNamesModel : public QAbstractListModel {
    Q_OBJECT

  public:
    explicit ArchivedNamesModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // `folded` holds each name folded (FoldedAsArchived), worked out where the names were read.
    void SetNames(QStringList names, QStringList folded);
    const QStringList& Names() const { return names_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    QStringList names_;
    QStringList folded_;
};
