#include "ui/ContentsWindow.h"

#include "ui/AppIcon.h"
#include "ui/ArchivedNames.h"
#include "ui/ContentsModel.h"
#include "ui/DragExtraction.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <set>

namespace {

constexpr int kReloadAfterMilliseconds = 200;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs on the worker thread.
ContentsRead ReadContents(const QString& map) {
    ContentsRead read;
    auto contents =
        ReadMapContents(QFile::encodeName(map).toStdString(), ContentsDetail::WithStorage);
    // On failure contents stays empty, which is what ContentsArrived tests to tell a failed read
    // from a map without files.
    if (contents) {
        read.contents = std::move(*contents);
    } else {
        read.problem = FromUtf8(contents.error().message);
    }
    return read;
}

} // namespace

ContentsWindow::ContentsWindow(const QString& map, QWidget* parent)
    : QWidget(parent, Qt::Window), map_(map) {
    setObjectName(QStringLiteral("ContentsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Contents of ") + QFileInfo(map).fileName());
    setWindowIcon(FenwrightIcon());
    resize(760, 440);

    Filter = new QLineEdit(this);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->setPlaceholderText(QStringLiteral("Filter names"));
    Filter->setClearButtonEnabled(true);

    ProtectedNotice =
        new QLabel(QStringLiteral("This file is protected and may not be altered."), this);
    ProtectedNotice->setObjectName(QStringLiteral("ProtectedNotice"));
    ProtectedNotice->setStyleSheet(QStringLiteral("font-weight: bold; color: #8b1a1a"));
    ProtectedNotice->hide();

    model_ = new ContentsModel([this](const QStringList& names) { return DragOut(names); }, this);
    shown_ = new QSortFilterProxyModel(this);
    shown_->setSourceModel(model_);
    shown_->setFilterKeyColumn(ContentsModel::Name);
    // The filter matches as the archive matches names: both sides folded, then compared exactly.
    shown_->setFilterRole(kFoldedNameRole);
    shown_->setFilterCaseSensitivity(Qt::CaseSensitive);
    shown_->setSortCaseSensitivity(Qt::CaseInsensitive);

    Files = new QTreeView(this);
    Files->setObjectName(QStringLiteral("Files"));
    Files->setModel(shown_);
    Files->setRootIsDecorated(false);
    Files->setUniformRowHeights(true); // a long list lays out without measuring every row
    Files->setSortingEnabled(true);
    Files->sortByColumn(ContentsModel::Name, Qt::AscendingOrder);
    Files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Files->setSelectionBehavior(QAbstractItemView::SelectRows);
    Files->setDragEnabled(true);
    Files->setDragDropMode(QAbstractItemView::DragOnly);
    Files->setDefaultDropAction(Qt::CopyAction);
    Files->setContextMenuPolicy(Qt::CustomContextMenu);
    Files->header()->setStretchLastSection(false);
    Files->header()->setSectionResizeMode(ContentsModel::Name, QHeaderView::Stretch);
    Files->setColumnWidth(ContentsModel::Size, 80);
    Files->setColumnWidth(ContentsModel::StoredSize, 80);
    Files->setColumnWidth(ContentsModel::Storage, 240);

    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    RenameFile = new QPushButton(QStringLiteral("&Rename\u2026"), this);
    RenameFile->setObjectName(QStringLiteral("RenameFile"));
    DeleteFile = new QPushButton(QStringLiteral("&Delete"), this);
    DeleteFile->setObjectName(QStringLiteral("DeleteFile"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Summary, 1);
    buttons->addWidget(RenameFile);
    buttons->addWidget(DeleteFile);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Filter);
    layout->addWidget(ProtectedNotice);
    layout->addWidget(Files, 1);
    layout->addLayout(buttons);

    connect(Filter, &QLineEdit::textChanged, this, &ContentsWindow::Filter_Changed);
    connect(Files->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ContentsWindow::Files_SelectionChanged);
    connect(Files, &QTreeView::customContextMenuRequested, this,
            &ContentsWindow::Files_ContextMenu);
    connect(RenameFile, &QPushButton::clicked, this, &ContentsWindow::RenameFile_Click);
    connect(DeleteFile, &QPushButton::clicked, this, &ContentsWindow::DeleteFile_Click);
    connect(&changes_, &QFileSystemWatcher::fileChanged, this, &ContentsWindow::Map_Changed);
    reloadSoon_.setSingleShot(true);
    reloadSoon_.setInterval(kReloadAfterMilliseconds);
    connect(&reloadSoon_, &QTimer::timeout, this, &ContentsWindow::Reload);
    connect(&reading_, &QFutureWatcherBase::finished, this, &ContentsWindow::ContentsArrived);

    Files_SelectionChanged();
    Summary->setText(QStringLiteral("Reading\u2026"));
    Reload();
}

// ReadContents works on its own copy of the path and touches no member, so it can outlive the
// window.
ContentsWindow::~ContentsWindow() {
    // A read still running has nowhere to go; it ends on its own.
    reading_.disconnect(this);
}

void ContentsWindow::Reload() {
    // A file replaced by a rename is a new file: watch the path again.
    if (!changes_.files().isEmpty()) {
        changes_.removePaths(changes_.files());
    }
    // The watch is set before the read starts: a change made during the read then leads to another
    // reload instead of leaving an old list on screen.
    if (QFileInfo::exists(map_)) {
        changes_.addPath(map_);
    }
    // The watcher now follows only this future, so an older read still running cannot arrive late
    // and replace the newer list.
    reading_.setFuture(QtConcurrent::run(ReadContents, map_));
}

void ContentsWindow::Map_Changed() {
    // Each change restarts the wait: writes at 0, 50 and 120 milliseconds give one reload, at 320.
    reloadSoon_.start();
}

void ContentsWindow::ContentsArrived() {
    ContentsRead read = reading_.result();
    // Keep the chosen files chosen across the reload, by name.
    std::set<QString> chosen;
    // Must come before SetFiles, whose reset clears the selection.
    for (const QModelIndex& row : Files->selectionModel()->selectedRows(ContentsModel::Name)) {
        chosen.insert(row.data().toString());
    }
    readProblem_ = read.problem;
    if (read.contents) {
        ProtectedNotice->setVisible(read.contents->isProtected);
        // Counted before the list is moved into the model below.
        fileCount_ = read.contents->files.size();
        unnamed_ = read.contents->unnamed;
        if (!read.contents->listProblem.empty()) {
            readProblem_ = QStringLiteral("its (listfile) cannot be read: ") +
                           FromUtf8(read.contents->listProblem);
        }
        model_->SetFiles(std::move(read.contents->files));
    } else {
        ProtectedNotice->hide();
        fileCount_ = 0;
        unnamed_ = 0;
        model_->SetFiles({});
    }
    // Select adds to the selection, so several names can come back. A name that has left the map
    // finds no row and is dropped.
    for (int row = 0; row < shown_->rowCount(); ++row) {
        const QModelIndex index = shown_->index(row, ContentsModel::Name);
        if (chosen.count(index.data().toString())) {
            Files->selectionModel()->select(index, QItemSelectionModel::Select |
                                                       QItemSelectionModel::Rows);
        }
    }
    // The filter text is unchanged; the call is for the summary, which depends on the new counts
    // and problem.
    Filter_Changed(Filter->text());
    // A reset clears the selection without a signal. If no name was chosen again, the buttons
    // would otherwise keep their old state.
    Files_SelectionChanged();
    emit Loaded();
}

void ContentsWindow::Filter_Changed(const QString& text) {
    shown_->setFilterFixedString(FoldedAsArchived(text));
    QString summary;
    if (!readProblem_.isEmpty() && fileCount_ == 0) {
        summary = QStringLiteral("Cannot read the map: ") + readProblem_;
    } else {
        const auto shown = static_cast<std::size_t>(shown_->rowCount());
        summary = shown == fileCount_ ? QStringLiteral("%1 files").arg(fileCount_)
                                      : QStringLiteral("%1 of %2 files").arg(shown).arg(fileCount_);
        if (unnamed_ > 0) {
            summary += QStringLiteral(", %1 more without a known name").arg(unnamed_);
        }
        if (!readProblem_.isEmpty()) {
            summary += QStringLiteral("; ") + readProblem_;
        }
    }
    Summary->setText(summary);
}

std::optional<QString> ContentsWindow::ChosenName() const {
    const QModelIndexList rows = Files->selectionModel()->selectedRows(ContentsModel::Name);
    if (rows.size() != 1) {
        return std::nullopt;
    }
    // Read through the proxy's own index, so the row needs no mapping back to the model.
    return rows.first().data().toString();
}

void ContentsWindow::Files_SelectionChanged() {
    const bool one = ChosenName().has_value();
    RenameFile->setEnabled(one);
    DeleteFile->setEnabled(one);
}

void ContentsWindow::Files_ContextMenu(const QPoint& position) {
    const QModelIndex under = Files->indexAt(position);
    if (!under.isValid()) {
        return;
    }
    // A right click on a chosen row keeps a selection of several; elsewhere it chooses the row
    // under the pointer. That change runs Files_SelectionChanged at once, so the button states
    // copied to the menu below already match.
    if (!Files->selectionModel()->isRowSelected(under.row(), under.parent())) {
        Files->selectionModel()->select(under, QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("FilesMenu"));
    QAction* rename = menu.addAction(RenameFile->text(), this, &ContentsWindow::RenameFile_Click);
    QAction* remove = menu.addAction(DeleteFile->text(), this, &ContentsWindow::DeleteFile_Click);
    rename->setEnabled(RenameFile->isEnabled());
    remove->setEnabled(DeleteFile->isEnabled());
    // The position is relative to the viewport, which starts below the header. Mapping it from
    // Files would open the menu too high by the header's height.
    menu.exec(Files->viewport()->mapToGlobal(position));
}

void ContentsWindow::RenameFile_Click() {
    if (const std::optional<QString> name = ChosenName()) {
        emit RenameChosen(map_, *name);
    }
}

void ContentsWindow::DeleteFile_Click() {
    if (const std::optional<QString> name = ChosenName()) {
        emit DeleteChosen(map_, *name);
    }
}

// Reached through the model's mimeData when a drag starts. The files are written before this
// returns, so the drag offers paths that already exist.
QMimeData* ContentsWindow::DragOut(const QStringList& names) {
    // A fresh folder for each drag, kept while the window is open: the drop copies from it
    // after the drag has ended.
    dragFolder_ = std::make_unique<QTemporaryDir>();
    // The previous drag's folder and its files were deleted when the pointer was replaced.
    if (!dragFolder_->isValid()) {
        return nullptr;
    }
    std::vector<std::string> archived;
    // Names inside the archive go as UTF-8, while paths go in the file system's encoding, hence
    // the two kinds of conversion.
    for (const QString& name : names) {
        archived.push_back(name.toStdString());
    }
    const DragExtraction taken =
        ExtractForDrag(QFile::encodeName(map_).toStdString(), archived,
                       QFile::encodeName(dragFolder_->path()).toStdString());
    if (taken.offered.empty()) {
        return nullptr;
    }
    QList<QUrl> urls;
    for (const std::string& path : taken.offered) {
        urls << QUrl::fromLocalFile(QFile::decodeName(path.c_str()));
    }
    auto* offered = new QMimeData;
    offered->setUrls(urls);
    return offered;
}
