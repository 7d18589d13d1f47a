/*
 * Provides two list widgets for picking a file: FolderList shows the current folder's ancestors
 * from the root, each indented one level deeper, then its subfolders, and FileList shows the files
 * of one folder. Each FolderList entry stores its full path under kPathRole, so opening an entry
 * uses that path and never its indented text. Both setPath methods pass the folder through
 * cleanFolder, refuse it when isReadableFolder fails, and rebuild only when the path differs.
 * FolderList emits pathChanged after a rebuild; both lists signal a selection made by click or
 * key.
 */
#include "folderlists.h"

#include "drivelist.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyle>

namespace kal {

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kIndentPerLevel = 2;

// Collects the folder and each ancestor, root first, until cdUp fails: for /home/a the result is
// /, /home, /home/a.
QStringList chainOf(const QString& folder)
{
    QStringList chain;
    QDir dir(folder);
    chain.prepend(dir.absolutePath());
    while (dir.cdUp())
        chain.prepend(dir.absolutePath());
    return chain;
}
} // namespace

bool isReadableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    // Listing a folder needs read permission and entering it needs execute permission, so both are
    // required.
    return !folder.isEmpty() && info.isDir() && info.isReadable() && info.isExecutable();
}

FolderList::FolderList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemDoubleClicked, this, &FolderList::open);
    connect(this, &QListWidget::itemClicked, this, [this] { emit entrySelected(); });
}

bool FolderList::setPath(const QString& folder)
{
    const QString target = cleanFolder(folder);
    if (!isReadableFolder(target))
        return false;
    // A folder the list already shows keeps its rows and selection and emits nothing.
    if (target == m_path)
        return true;
    m_path = target;
    fill();
    emit pathChanged();
    return true;
}

QString FolderList::entryPath(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(kPathRole).toString() : QString();
}

int FolderList::rowOf(const QString& folder) const
{
    const QString target = cleanFolder(folder);
    for (int row = 0; row < count(); ++row)
        if (entryPath(row) == target)
            return row;
    return -1;
}

void FolderList::fill()
{
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const QStringList chain = chainOf(m_path);
    int level = 0;
    for (const QString& folder : chain) {
        // The root is shown as "/" itself, and other entries show their last component after level
        // times two spaces, so a level-2 entry gets four spaces.
        const QString name = folder == QLatin1String("/") ? folder : QFileInfo(folder).fileName();
        auto* entry =
            new QListWidgetItem(openIcon, QString(level * kIndentPerLevel, QLatin1Char(' ')) + name, this);
        entry->setData(kPathRole, folder);
        ++level;
    }
    // Subfolders sit one level below the current folder, which is the last chain entry.
    const QString indent(level * kIndentPerLevel, QLatin1Char(' '));
    const QFileInfoList subfolders = QDir(m_path).entryInfoList(
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& sub : subfolders) {
        auto* entry = new QListWidgetItem(closedIcon, indent + sub.fileName(), this);
        entry->setData(kPathRole, cleanFolder(sub.absoluteFilePath()));
    }
    // Selects the current folder's own row, the last chain entry; the chain always holds at least
    // the folder itself.
    setCurrentRow(int(chain.size()) - 1);
}

void FolderList::open(QListWidgetItem* item)
{
    if (!item)
        return;
    // A folder that vanished or cannot be read: show what is there now.
    if (!setPath(item->data(kPathRole).toString()))
        fill();
}

void FolderList::keyPressEvent(QKeyEvent* event)
{
    // Enter opens the current entry and never reaches QListWidget, so no entrySelected follows it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        open(currentItem());
        return;
    }
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    // Only a key that moves the current row counts as a selection, so Home on the first row emits
    // nothing.
    if (currentRow() != before)
        emit entrySelected();
}

FileList::FileList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemClicked, this, [this] { emit fileSelected(); });
}

bool FileList::setPath(const QString& folder)
{
    const QString target = cleanFolder(folder);
    if (!isReadableFolder(target))
        return false;
    if (target == m_path)
        return true;
    m_path = target;
    refresh();
    return true;
}

void FileList::refresh()
{
    clear();
    const QStringList names = QDir(m_path).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    addItems(names);
}

QString FileList::fileName() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    // The item text is the bare file name, since refresh adds the names without indent or path.
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void FileList::setFileName(const QString& name)
{
    clearSelection();
    const int row = rowOf(name);
    if (row >= 0) {
        setCurrentRow(row);
        item(row)->setSelected(true);
    }
}

void FileList::keyPressEvent(QKeyEvent* event)
{
    // The selected name is compared before and after default key handling, so fileSelected fires
    // only when the selection actually changes.
    const QString before = fileName();
    QListWidget::keyPressEvent(event);
    if (fileName() != before)
        emit fileSelected();
}

int FileList::rowOf(const QString& name) const
{
    // Matches the shown name exactly and case-sensitively; the first matching row wins.
    for (int row = 0; row < count(); ++row)
        if (item(row)->text() == name)
            return row;
    return -1;
}

} // namespace kal
