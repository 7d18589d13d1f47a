#pragma once

#include "settingsrecord.h"

#include <string>

namespace settingsfile {

struct LoadResult {
    bool ok = false;   // false only when nothing could be read; the record is then all zero
    bool readOnly = false; // the file could only be opened for reading
    std::string error; // German text for a message, empty when ok
};

enum class SaveFailure {
    None,
    StringTooLong,   // more than 126 bytes in Windows-1252
    NotEncodable,    // a character Windows-1252 cannot hold
    CannotOpen,      // folder or file not writable, or not a file
    WriteFailed,     // the write itself failed (disk full, I/O error)
};

struct SaveResult {
    SaveFailure failure = SaveFailure::None;
    int record = 0;           // 1-based record that failed, 0 when not record-specific
    std::string fieldName;    // e.g. "strNetz_Path"
    std::string error;        // German text naming what failed, empty on success
    bool ok() const { return failure == SaveFailure::None; }
};

// Makes programFolder the current directory, then reads "ZOZE.INI" there
// (created empty when absent). Missing bytes read as zero; a stored length
// above 126 or a file ending inside a string never reads past its record.
LoadResult Load(const std::string& programFolder, SettingsRecord& out);

// Makes programFolder the current directory, checks every string first and
// writes nothing when one cannot be stored; then overwrites records 1..24 in
// place, each zero-padded to 128 bytes. Bytes beyond record 24 stay untouched.
SaveResult Save(const std::string& programFolder, const SettingsRecord& rec);

// The 3072-byte image Save would write, or a failure for the first bad string.
SaveResult encode(const SettingsRecord& rec, std::string& image);

// Decode whatever bytes of a file are given (shorter than 3072 is fine).
SettingsRecord decode(const std::string& bytes);

} // namespace settingsfile
