#include "settingsfile.h"

#include "windows1252.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <variant>

namespace settingsfile {
namespace {

// One field per record, in file order.
using IntField = int16_t SettingsRecord::*;
using StrField = std::string SettingsRecord::*;
struct Field {
    const char* name;
    std::variant<IntField, StrField> member;
};

const std::array<Field, kRecordCount>& fields()
{
    static const std::array<Field, kRecordCount> f = {{
        {"intNetz_verz", &SettingsRecord::intNetz_verz},
        {"intBatt_verz", &SettingsRecord::intBatt_verz},
        {"intNetz", &SettingsRecord::intNetz},
        {"intBatt", &SettingsRecord::intBatt},
        {"intShutdown", &SettingsRecord::intShutdown},
        {"intN_Meldung", &SettingsRecord::intN_Meldung},
        {"intB_Meldung", &SettingsRecord::intB_Meldung},
        {"intHintergrund", &SettingsRecord::intHintergrund},
        {"intCom", &SettingsRecord::intCom},
        {"intSignal", &SettingsRecord::intSignal},
        {"strNetz_Path", &SettingsRecord::strNetz_Path},
        {"strNetz_File", &SettingsRecord::strNetz_File},
        {"intNetz_Datei", &SettingsRecord::intNetz_Datei},
        {"intStart_Netz_Prg", &SettingsRecord::intStart_Netz_Prg},
        {"strBatt_Path", &SettingsRecord::strBatt_Path},
        {"strBatt_File", &SettingsRecord::strBatt_File},
        {"intBatt_Datei", &SettingsRecord::intBatt_Datei},
        {"intBatt_Netz_Datei", &SettingsRecord::intBatt_Netz_Datei},
        {"intStart_Batt_Prg", &SettingsRecord::intStart_Batt_Prg},
        {"intAuto_Verk", &SettingsRecord::intAuto_Verk},
        {"intForce_Shut", &SettingsRecord::intForce_Shut},
        {"intInvert_Shut", &SettingsRecord::intInvert_Shut},
        {"intShut_Puls", &SettingsRecord::intShut_Puls},
        {"intBetrieb", &SettingsRecord::intBetrieb},
    }};
    return f;
}

// Byte at pos, or zero past the end of what was read.
unsigned char byteAt(const std::string& bytes, std::size_t pos)
{
    return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos]) : 0;
}

uint16_t u16At(const std::string& bytes, std::size_t pos)
{
    return static_cast<uint16_t>(byteAt(bytes, pos) | (byteAt(bytes, pos + 1) << 8));
}

// The messages are German; the C library's texts are not.
std::string reason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOENT: return "nicht vorhanden";
    case ENOTDIR: return "kein Ordner";
    case EISDIR: return "ist ein Ordner, keine Datei";
    case EROFS: return "Datenträger ist schreibgeschützt";
    case ENOSPC:
    case EDQUOT: return "kein Speicherplatz mehr frei";
    case EIO: return "Ein-/Ausgabefehler";
    case ENAMETOOLONG: return "Name zu lang";
    case ELOOP: return "zu viele symbolische Verknüpfungen";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    default: return "Systemfehler " + std::to_string(err);
    }
}

std::string folderError(const char* what, const std::string& folder, int err)
{
    return std::string(what) + " \"" + folder + "\": " + reason(err);
}

bool readAll(int fd, std::string& out)
{
    out.clear();
    char buf[4096];
    // Only the 24 records matter; a huge file is not read past them.
    while (out.size() < static_cast<std::size_t>(kRecordCount * kRecordSize)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (out.size() > static_cast<std::size_t>(kRecordCount * kRecordSize))
        out.resize(kRecordCount * kRecordSize);
    return true;
}

// Opened non-blocking: a FIFO or device in place of the file must not hang a
// program; only a regular file is read or written.
bool isRegularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

SettingsRecord decode(const std::string& bytes)
{
    SettingsRecord rec;
    for (int n = 0; n < kRecordCount; ++n) {
        const std::size_t off = static_cast<std::size_t>(n) * kRecordSize;
        const Field& f = fields()[n];
        if (auto im = std::get_if<IntField>(&f.member)) {
            rec.*(*im) = static_cast<int16_t>(u16At(bytes, off));
        } else {
            // A stored length above 126, or a file ending inside the string,
            // never reads past this record or the end of the file.
            std::size_t len = u16At(bytes, off);
            len = std::min<std::size_t>(len, kMaxStringBytes);
            const std::size_t start = off + 2;
            std::string raw;
            if (start < bytes.size())
                raw = bytes.substr(start, std::min(len, bytes.size() - start));
            rec.*std::get<StrField>(f.member) = kal::cp1252ToUtf8(raw);
        }
    }
    return rec;
}

SaveResult encode(const SettingsRecord& rec, std::string& image)
{
    image.assign(static_cast<std::size_t>(kRecordCount) * kRecordSize, '\0');
    for (int n = 0; n < kRecordCount; ++n) {
        const std::size_t off = static_cast<std::size_t>(n) * kRecordSize;
        const Field& f = fields()[n];
        if (auto im = std::get_if<IntField>(&f.member)) {
            const auto v = static_cast<uint16_t>(rec.*(*im));
            image[off] = static_cast<char>(v & 0xFF);
            image[off + 1] = static_cast<char>(v >> 8);
            continue;
        }
        const std::string& text = rec.*std::get<StrField>(f.member);
        auto bytes = kal::utf8ToCp1252(text);
        SaveResult fail;
        fail.record = n + 1;
        fail.fieldName = f.name;
        if (!bytes) {
            fail.failure = SaveFailure::NotEncodable;
            fail.error = "Der Eintrag \"" + text + "\" (" + f.name +
                         ") enthält Zeichen, die nicht gespeichert werden können.";
            return fail;
        }
        if (bytes->size() > static_cast<std::size_t>(kMaxStringBytes)) {
            fail.failure = SaveFailure::StringTooLong;
            fail.error = "Der Eintrag \"" + text + "\" (" + f.name + ") ist zu lang: " +
                         std::to_string(bytes->size()) + " Zeichen, höchstens " +
                         std::to_string(kMaxStringBytes) + " sind möglich.";
            return fail;
        }
        image[off] = static_cast<char>(bytes->size() & 0xFF);
        image[off + 1] = static_cast<char>(bytes->size() >> 8);
        image.replace(off + 2, bytes->size(), *bytes);
    }
    return {};
}

LoadResult Load(const std::string& programFolder, SettingsRecord& out)
{
    out = SettingsRecord{};
    LoadResult res;
    if (::chdir(programFolder.c_str()) != 0) {
        res.error = folderError("Programmordner nicht erreichbar", programFolder, errno);
        return res;
    }
    int fd = ::open(kFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        // A read-only folder or file must not cost the monitor its settings.
        fd = ::open(kFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        res.readOnly = true;
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            // Absent and cannot be created: all zero, as an empty file would give.
            res.ok = true;
            return res;
        }
        res.error = folderError("Die Einstellungsdatei kann nicht gelesen werden", kFileName, err);
        return res;
    }
    std::string bytes;
    const bool readOk = isRegularFile(fd) && readAll(fd, bytes);
    const int err = errno;
    ::close(fd);
    if (!readOk) {
        res.readOnly = false;
        res.error = folderError("Die Einstellungsdatei kann nicht gelesen werden", kFileName,
                                err ? err : EISDIR);
        return res;
    }
    out = decode(bytes);
    res.ok = true;
    return res;
}

SaveResult Save(const std::string& programFolder, const SettingsRecord& rec)
{
    std::string image;
    SaveResult res = encode(rec, image);
    if (!res.ok())
        return res;
    if (::chdir(programFolder.c_str()) != 0) {
        res.failure = SaveFailure::CannotOpen;
        res.error = folderError("Programmordner nicht erreichbar", programFolder, errno);
        return res;
    }
    const int fd = ::open(kFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0 || !isRegularFile(fd)) {
        const int err = fd < 0 ? errno : EISDIR;
        if (fd >= 0)
            ::close(fd);
        res.failure = SaveFailure::CannotOpen;
        res.error = "Die Einstellungen können nicht gespeichert werden: \"" + programFolder + "/" + kFileName +
                    "\" lässt sich nicht schreiben (" + reason(err) + ").";
        return res;
    }
    // In place: bytes beyond record 24 stay as they are.
    std::size_t done = 0;
    int err = 0;
    while (done < image.size()) {
        ssize_t n = ::pwrite(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        res.failure = SaveFailure::WriteFailed;
        res.error = "Die Einstellungen konnten nicht vollständig gespeichert werden (" +
                    reason(err) + ").";
    }
    return res;
}

} // namespace settingsfile
