#pragma once

#include "settingsrecord.h"

#include <string>

namespace settingsfile {

struct LoadResult {
    bool ok = false;   // false only when nothing could be read; the record is then all zero
    bool readOnly = false; // a save would be refused: the file or its folder is not writable
    std::string error; // German text for a message, empty when ok
};

enum class SaveFailure {
    None,
    StringTooLong, // more than 126 bytes in Windows-1252
    NotEncodable,  // a character Windows-1252 cannot hold
    CannotOpen,    // folder or file not writable, or not a file
    WriteFailed,   // the write itself failed (disk full, I/O error)
    LinkRefused,   // ZOZE.INI leads through a symbolic link of another user
};

struct SaveResult {
    SaveFailure failure = SaveFailure::None;
    int record = 0;           // 1-based record that failed, 0 when not record-specific
    std::string fieldName;    // e.g. "strNetz_Path"
    std::string error;        // German text naming what failed, empty on success
    bool ok() const { return failure == SaveFailure::None; }
};

// Makes programFolder the current directory, then reads "ZOZE.INI" there
// (created empty when absent, group-writable in a setgid folder). Missing
// bytes read as zero; a stored length above 126 or a file ending inside a
// string never reads past its record. A symbolic link is followed only when
// it belongs to the user or to root, and nothing is created through a link:
// another user's link or a dangling one gives an error and all zero.
LoadResult Load(const std::string& programFolder, SettingsRecord& out);

// Makes programFolder the current directory, checks every string first and
// writes nothing when one cannot be stored; then replaces the file as a whole
// (records 1..24, each zero-padded to 128 bytes, followed by whatever stood
// beyond record 24), so that a crash or full disk at any moment leaves the
// complete old or the complete new file. Mode and group are kept. A link of
// the user or root is kept and its target replaced; another user's link is
// refused. Needs the file's folder writable.
SaveResult Save(const std::string& programFolder, const SettingsRecord& rec);

// The 3072-byte image Save would write, or a failure for the first bad string.
SaveResult encode(const SettingsRecord& rec, std::string& image);

// Decode whatever bytes of a file are given (shorter than 3072 is fine).
SettingsRecord decode(const std::string& bytes);

} // namespace settingsfile
