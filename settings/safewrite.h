#pragma once

#include <sys/stat.h>

#include <string>

namespace settingsfile {

// Creates name in folder as an empty file, never through a link (EEXIST when
// anything stands there). 0 or errno.
int createEmpty(int folder, const std::string& name);

struct ReplaceOutcome {
    enum class Step {
        Done,
        CreateTemp, // no new file beside the old one (folder not writable, disk full, ...)
        ReadOld,    // the old file's bytes beyond the new content could not be read
        WriteTemp,  // writing or flushing the new file failed
        Rename,     // the new file could not take the old one's place
        SyncFolder, // the new file is in place, but the folder could not be flushed
    };
    Step step = Step::Done;
    int err = 0;
    bool ok() const { return step == Step::Done; }
};

// Replaces name in folder by a file holding head, followed by whatever the old
// file (old, null when there is none) holds beyond head's length. A crash, a
// kill or a full disk at any moment leaves either the complete old file or the
// complete new one: the new file is written beside the old one under a hidden
// temporary name, flushed, renamed over the old name, and the folder flushed.
// Before any step that can fail the old file is untouched and the temporary
// file removed; leftovers of a killed save are removed by the next one.
//
// The new file keeps the old one's mode and group (root keeps the owner too).
// Where the group cannot be kept (the user is not a member) it gets the group
// a new file gets in that folder. In a setgid folder the file is made
// readable and writable for the group, so that every member can save.
ReplaceOutcome replaceFile(int folder, const std::string& name, const struct stat* old,
                           const std::string& head);

// Prefix of the temporary names, for tests and for the clean-up.
std::string tempPrefix(const std::string& name);

} // namespace settingsfile
