#include "safewrite.h"

#include "uniquefd.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>

namespace settingsfile {
namespace {

using Step = ReplaceOutcome::Step;

constexpr std::size_t kTempSuffixLength = 6;

bool isSetgidFolder(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) == 0 && (st.st_mode & S_ISGID);
}

// Members of a setgid folder's group share the file.
mode_t withGroupShare(int folder, mode_t mode)
{
    return isSetgidFolder(folder) ? mode | S_IRGRP | S_IWGRP : mode;
}

// Saves into one folder take turns, so that the clean-up never removes the
// temporary file of a save still running. A save that cannot get its turn
// within a few seconds goes on without the clean-up rather than hang.
bool lockFolder(int dir)
{
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (::flock(dir, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

void removeLeftovers(int dir, const std::string& prefix)
{
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.size() == prefix.size() + kTempSuffixLength && entry.compare(0, prefix.size(), prefix) == 0)
            ::unlinkat(dir, e->d_name, 0); // a folder of that name stays
    }
    ::closedir(d);
}

// O_EXCL never opens what stands there, a planted link included; the random
// part only keeps concurrent saves apart.
UniqueFd createTemp(int dir, const std::string& prefix, std::string& tempName, int& err)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kTempSuffixLength];
        if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            for (std::size_t i = 0; i < sizeof random; ++i)
                random[i] = static_cast<unsigned char>((now.tv_nsec >> (4 * i)) + attempt + ::getpid());
        }
        tempName = prefix;
        for (unsigned char r : random)
            tempName += kChars[r % (sizeof kChars - 1)];
        UniqueFd fd(
            ::openat(dir, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd)
            return fd;
        if (errno != EEXIST) {
            err = errno;
            return {};
        }
    }
    err = EEXIST;
    return {};
}

int writeAll(int fd, const char* data, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies [start, end) of from to the same place in to; holes stay holes, so a
// sparse file does not grow to its full size on disk.
int copyRange(int from, int to, off_t start, off_t end)
{
    char buf[65536];
    off_t pos = start;
    while (pos < end) {
        off_t data = ::lseek(from, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left
        if (data < 0)
            data = pos; // no hole support: copy everything
        if (data >= end)
            break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole <= data || hole > end)
            hole = end;
        for (pos = data; pos < hole;) {
            const auto want =
                static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(sizeof buf), hole - pos));
            const ssize_t n = ::pread(from, buf, want, pos);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                break; // the old file shrank meanwhile
            if (const int err = writeAll(to, buf, static_cast<std::size_t>(n), pos))
                return err;
            pos += n;
        }
        pos = std::max(pos, hole);
    }
    return ::ftruncate(to, end) == 0 ? 0 : errno;
}

} // namespace

std::string tempPrefix(const std::string& name)
{
    return "." + name + ".";
}

int createEmpty(int folder, const std::string& name)
{
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && isSetgidFolder(folder))
        ::fchmod(fd.get(), withGroupShare(folder, st.st_mode & 0777));
    return 0;
}

ReplaceOutcome replaceFile(int folder, const std::string& name, const struct stat* old,
                           const std::string& head)
{
    ReplaceOutcome out;
    const auto fail = [&out](Step step, int err) {
        out.step = step;
        out.err = err;
        return out;
    };

    // A readable descriptor of the folder can be locked, listed and flushed; a
    // folder the user may write but not list still gets the file, without those.
    UniqueFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int at = dir ? dir.get() : folder;
    const std::string prefix = tempPrefix(name);
    if (dir && lockFolder(dir.get()))
        removeLeftovers(dir.get(), prefix);

    // Whatever stood beyond the new content is carried over.
    UniqueFd oldFd;
    off_t oldSize = 0;
    if (old && old->st_size > static_cast<off_t>(head.size())) {
        oldFd.reset(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (!oldFd || ::fstat(oldFd.get(), &now) != 0)
            return fail(Step::ReadOld, errno);
        if (!S_ISREG(now.st_mode))
            return fail(Step::ReadOld, EISDIR);
        oldSize = now.st_size;
    }

    std::string tempName;
    int err = 0;
    UniqueFd tmp = createTemp(at, prefix, tempName, err);
    if (!tmp)
        return fail(Step::CreateTemp, err);
    const auto abandon = [&](Step step, int e) {
        tmp.reset();
        ::unlinkat(at, tempName.c_str(), 0);
        return fail(step, e);
    };

    // Owner, group and mode are set before the content is written.
    struct stat fresh {};
    if (::fstat(tmp.get(), &fresh) != 0)
        return abandon(Step::WriteTemp, errno);
    mode_t mode = fresh.st_mode & 0777;
    if (old) {
        const bool root = ::geteuid() == 0;
        // Fails with EPERM for a group the user is not a member of; the file
        // then keeps the group it was created with.
        if (old->st_gid != fresh.st_gid || (root && old->st_uid != fresh.st_uid))
            (void)::fchown(tmp.get(), root ? old->st_uid : static_cast<uid_t>(-1), old->st_gid);
        mode = old->st_mode & 0777;
    }
    if (::fchmod(tmp.get(), withGroupShare(at, mode)) != 0)
        return abandon(Step::WriteTemp, errno);

    err = writeAll(tmp.get(), head.data(), head.size(), 0);
    if (!err && oldFd)
        err = copyRange(oldFd.get(), tmp.get(), static_cast<off_t>(head.size()), oldSize);
    if (!err && ::fsync(tmp.get()) != 0 && errno != EINVAL)
        err = errno;
    if (!err && ::close(tmp.release()) != 0 && errno != EINTR)
        err = errno;
    if (err)
        return abandon(Step::WriteTemp, err);

    if (::renameat(at, tempName.c_str(), at, name.c_str()) != 0) {
        err = errno;
        ::unlinkat(at, tempName.c_str(), 0);
        return fail(Step::Rename, err);
    }
    if (dir && ::fsync(dir.get()) != 0 && errno != EINVAL)
        return fail(Step::SyncFolder, errno);
    return out;
}

} // namespace settingsfile
