#pragma once

#include <QByteArray>
#include <QString>

// A small file that another program reads at any moment (the UPS state for
// Network UPS Tools). It is always replaced whole, so a reader sees the old or
// the new content, never a mix.
class StateFile {
public:
    virtual ~StateFile() = default;

    virtual QString path() const = 0;
    // Replaces the content at once. False on failure; errorText() says why.
    virtual bool write(const QByteArray& content) = 0;
    // Removes the file; one that is already gone counts as removed.
    virtual bool remove() = 0;
    // Why the last write or remove failed, in German.
    virtual QString errorText() const = 0;
};
