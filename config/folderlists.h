#pragma once

#include <QListWidget>

namespace kal {

// Folder list: the current folder's parent chain from the root down, then its
// subfolders, hidden ones too (programs often live in ~/.local/bin). A double
// click (or Enter) opens an entry, so the chain is the way up; a single click
// only selects.
class FolderList : public QListWidget {
    Q_OBJECT
public:
    explicit FolderList(QWidget* parent = nullptr);

    // Current folder: "/" for the root, no trailing "/" otherwise.
    QString path() const { return m_path; }
    // Moves to a folder; false when it cannot be read (the list stays as it is).
    // Emits pathChanged only when the folder actually changes.
    bool setPath(const QString& folder);
    // Full path of the entry at row, for tests and the open action.
    QString entryPath(int row) const;
    // Row of the entry for a full path, or -1.
    int rowOf(const QString& folder) const;

signals:
    void pathChanged();
    // The user selected an entry without opening it.
    void entrySelected();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();
    void open(QListWidgetItem* item);

    QString m_path;
};

// File list: every file of its folder (a name with or without a dot), sorted by
// name. Setting the folder it already shows changes nothing, selection included.
class FileList : public QListWidget {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    QString path() const { return m_path; }
    // Shows a folder's files, nothing selected; false when it cannot be read.
    bool setPath(const QString& folder);
    // Re-reads the folder from the disk; the selection is dropped.
    void refresh();
    // Bare name of the selected file, empty when none is selected.
    QString fileName() const;
    // Selects the named file; when it is not listed nothing is selected.
    void setFileName(const QString& name);
    int rowOf(const QString& name) const;

signals:
    // The user selected a file (mouse or keyboard).
    void fileSelected();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_path;
};

// A folder the lists can show: it exists and can be listed and entered.
bool isReadableFolder(const QString& folder);

} // namespace kal
