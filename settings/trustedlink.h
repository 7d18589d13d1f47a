#pragma once

#include "uniquefd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace settingsfile {

// Where a name really lives once symbolic links are followed. A link is
// followed only when it belongs to the user or to root, as the kernel's
// protected symlinks do in shared folders: a link another user planted in a
// group-writable program folder would otherwise redirect a save into any file
// the user may write, or make a load create one.
struct Located {
    UniqueFd folder;      // O_PATH descriptor of the folder that holds the entry
    std::string name;     // the entry's name in that folder
    bool exists = false;  // false: no entry of that name (st is unset)
    struct stat st {};    // the entry itself, never a link
    std::string linkText; // the last link followed; empty when the name was no link

    int err = 0;              // not located: ELOOP, EACCES, ENOENT of a link's folder, ...
    bool refusedLink = false; // err is EPERM: a link of linkOwner, pointing to linkText
    uid_t linkOwner = 0;
};

// Follows name in the folder start (a descriptor or AT_FDCWD) through trusted
// links. Links inside a link's folder part are resolved by the kernel.
Located locate(int start, const std::string& name);

bool isTrustedLinkOwner(uid_t owner);

} // namespace settingsfile
