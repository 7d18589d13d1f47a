/*
 * Resolves a name inside a folder descriptor one symbolic link at a time, opening each step with
 * O_NOFOLLOW so that fstat describes the entry itself and its owner is known before the link is
 * followed. locate keeps the current folder descriptor and entry name in a Located and replaces
 * both at each hop, while readLink grows its buffer until the link text fits. The walk ends at a
 * non-link entry, at a missing name, at a link whose owner is neither the effective user nor root,
 * or at the hop limit.
 */
#include "trustedlink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace settingsfile {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

bool readLink(int linkFd, std::string& text)
{
    std::string buf(256, '\0');
    for (;;) {
        // An O_PATH descriptor of the link reads the very link whose owner was checked.
        const ssize_t n = ::readlinkat(linkFd, "", buf.data(), buf.size());
        if (n < 0)
            return false;
        // A result equal to the buffer size may be cut short, because readlinkat reports no full
        // length, so the buffer doubles (256, 512, 1024, ...) until a read comes back shorter.
        if (static_cast<std::size_t>(n) < buf.size()) {
            text.assign(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace

bool isTrustedLinkOwner(uid_t owner)
{
    // This compares against the effective uid, the identity the process has when it opens and
    // writes files.
    return owner == ::geteuid() || owner == 0;
}

Located locate(int start, const std::string& name)
{
    Located loc;
    // Reopening "." of start gives an owned descriptor even when start is AT_FDCWD, so loc.folder
    // can later be replaced without closing anything the caller holds.
    loc.folder.reset(::openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    loc.name = name;
    if (!loc.folder) {
        loc.err = errno;
        return loc;
    }
    for (int links = 0;; ++links) {
        UniqueFd entry(::openat(loc.folder.get(), loc.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry) {
            // A missing entry is not an error: exists stays false and err stays 0. After a
            // followed link, the non-empty linkText shows the caller that the missing name is a
            // link's target.
            if (errno != ENOENT)
                loc.err = errno;
            return loc;
        }
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0) {
            loc.err = errno;
            return loc;
        }
        if (!S_ISLNK(st.st_mode)) {
            loc.exists = true;
            loc.st = st;
            return loc;
        }
        std::string text;
        if (!readLink(entry.get(), text)) {
            loc.err = errno;
            return loc;
        }
        loc.linkText = text;
        if (!isTrustedLinkOwner(st.st_uid)) {
            loc.err = EPERM;
            loc.refusedLink = true;
            loc.linkOwner = st.st_uid;
            return loc;
        }
        // This check comes after the owner test, so an untrusted link is reported as refused even
        // at the limit. With links counting from 0, 40 links are followed before ELOOP.
        if (links == kMaxLinks) {
            loc.err = ELOOP;
            return loc;
        }
        // The link's text is relative to the folder that holds the link.
        const std::size_t slash = text.rfind('/');
        // Example: "../data/ZOZE.INI" gives folder "../data" and name "ZOZE.INI", "ZOZE.INI" gives
        // "." and itself, and "/ZOZE.INI" gives "/" and "ZOZE.INI". openat ignores loc.folder when
        // the part is absolute.
        const std::string folderPart = slash == std::string::npos ? std::string(".")
                                       : slash == 0               ? std::string("/")
                                                                  : text.substr(0, slash);
        std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
        if (base.empty())
            base = "."; // "dir/" names a folder
        // Only the last component of the link text gets an owner check. A folder part that is
        // missing or is not a folder ends the walk with its errno.
        UniqueFd next(::openat(loc.folder.get(), folderPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) {
            loc.err = errno;
            return loc;
        }
        loc.folder = std::move(next);
        loc.name = base;
    }
}

} // namespace settingsfile
