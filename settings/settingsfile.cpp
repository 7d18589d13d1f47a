/*
 * Reads and writes the settings file, a fixed image of kRecordCount records of kRecordSize bytes
 * each. A record holds either a little-endian 16-bit number or a 16-bit length followed by at most
 * kMaxStringBytes Windows-1252 bytes. decode and encode convert between that image and a
 * SettingsRecord using the fields table. Load and Save change into the program folder, find the
 * file with locate and turn every failure into a German message. Save encodes first, so nothing on
 * disk is touched when a string cannot be stored, and then hands the image to replaceFile.
 */
#include "settingsfile.h"

#include "safewrite.h"
#include "trustedlink.h"
#include "windows1252.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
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

// Built once on first use. Index n describes record n, and both decode and encode walk the table
// in this order.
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
    // Missing bytes read as zero, so a short or empty file decodes its absent records as 0 and "".
    return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos]) : 0;
}

uint16_t u16At(const std::string& bytes, std::size_t pos)
{
    // Little-endian: the bytes 0x2C, 0x01 give 300.
    return static_cast<uint16_t>(byteAt(bytes, pos) | (byteAt(bytes, pos + 1) << 8));
}

// The messages are German; the C library's texts are not.
std::string reason(int err)
{
    // Maps errno to German text; any code not listed appears as its number.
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
    case EFBIG: return "Datei größer als erlaubt";
    default: return "Systemfehler " + std::to_string(err);
    }
}

std::string folderError(const char* what, const std::string& folder, int err)
{
    return std::string(what) + " \"" + folder + "\": " + reason(err);
}

std::string linkNote(const Located& loc)
{
    // Empty when the name was not reached through a link.
    return loc.linkText.empty() ? std::string() : " (Verknüpfung auf \"" + loc.linkText + "\")";
}

std::string readError(const Located& loc, const std::string& why)
{
    return std::string("Die Einstellungsdatei \"") + kFileName + "\"" + linkNote(loc) +
           " kann nicht gelesen werden: " + why;
}

std::string notAFile(const struct stat& st)
{
    return S_ISDIR(st.st_mode) ? "ist ein Ordner, keine Datei" : "ist keine gewöhnliche Datei";
}

std::string linkRefusal(const Located& loc)
{
    std::string owner = "der Benutzerkennung " + std::to_string(loc.linkOwner);
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    // Names the user when the uid resolves; otherwise the text keeps the numeric id.
    if (::getpwuid_r(loc.linkOwner, &pw, buf, sizeof buf, &found) == 0 && found)
        owner = std::string("dem Benutzer \"") + found->pw_name + "\"";
    return std::string("\"") + kFileName + "\" führt über eine symbolische Verknüpfung auf \"" +
           loc.linkText + "\", die " + owner + " gehört. Verknüpfungen anderer Benutzer wird nicht gefolgt.";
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
    // The last read can overshoot the cap, so the data is trimmed to exactly the records' size.
    if (out.size() > static_cast<std::size_t>(kRecordCount * kRecordSize))
        out.resize(kRecordCount * kRecordSize);
    return true;
}

// Only a regular file is read; opened non-blocking, so that a pipe put in its
// place between the check and the open cannot hang a program.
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
            // Stored unsigned and reinterpreted as signed: 0xFFFF gives -1.
            rec.*(*im) = static_cast<int16_t>(u16At(bytes, off));
        } else {
            // A stored length above 126, or a file ending inside the string,
            // never reads past this record or the end of the file.
            std::size_t len = u16At(bytes, off);
            // A stored length of 500 is clipped to kMaxStringBytes. If only 10 bytes remain after
            // start, only those 10 are taken.
            len = std::min<std::size_t>(len, kMaxStringBytes);
            const std::size_t start = off + 2;
            std::string raw;
            if (start < bytes.size())
                raw = bytes.substr(start, std::min(len, bytes.size() - start));
            // The file holds Windows-1252; the record holds UTF-8.
            rec.*std::get<StrField>(f.member) = kal::cp1252ToUtf8(raw);
        }
    }
    return rec;
}

SaveResult encode(const SettingsRecord& rec, std::string& image)
{
    // Starts as all zeros, so the bytes after each string and in every unused part of a record are
    // written as zero.
    image.assign(static_cast<std::size_t>(kRecordCount) * kRecordSize, '\0');
    for (int n = 0; n < kRecordCount; ++n) {
        const std::size_t off = static_cast<std::size_t>(n) * kRecordSize;
        const Field& f = fields()[n];
        if (auto im = std::get_if<IntField>(&f.member)) {
            // Negative numbers are written in two's complement: -1 becomes 0xFF, 0xFF.
            const auto v = static_cast<uint16_t>(rec.*(*im));
            image[off] = static_cast<char>(v & 0xFF);
            image[off + 1] = static_cast<char>(v >> 8);
            continue;
        }
        const std::string& text = rec.*std::get<StrField>(f.member);
        auto bytes = kal::utf8ToCp1252(text);
        SaveResult fail;
        // record is 1-based, for the message.
        fail.record = n + 1;
        fail.fieldName = f.name;
        if (!bytes) {
            fail.failure = SaveFailure::NotEncodable;
            fail.error = "Der Eintrag \"" + text + "\" (" + f.name +
                         ") enthält Zeichen, die nicht gespeichert werden können.";
            return fail;
        }
        // The limit counts Windows-1252 bytes after conversion, not UTF-8 bytes, so "ä" counts as
        // one.
        if (bytes->size() > static_cast<std::size_t>(kMaxStringBytes)) {
            fail.failure = SaveFailure::StringTooLong;
            fail.error = "Der Eintrag \"" + text + "\" (" + f.name + ") ist zu lang: " +
                         std::to_string(bytes->size()) + " Zeichen, höchstens " +
                         std::to_string(kMaxStringBytes) + " sind möglich.";
            return fail;
        }
        image[off] = static_cast<char>(bytes->size() & 0xFF);
        image[off + 1] = static_cast<char>(bytes->size() >> 8);
        // The string follows its 2-byte length; the rest of the record stays zero.
        image.replace(off + 2, bytes->size(), *bytes);
    }
    // A default SaveResult, which Save's ok() check treats as success.
    return {};
}

LoadResult Load(const std::string& programFolder, SettingsRecord& out)
{
    // Reset first, so every failure leaves a default record in out.
    out = SettingsRecord{};
    LoadResult res;
    // Everything after this resolves relative to the working directory (AT_FDCWD), so the whole
    // process moves into programFolder.
    if (::chdir(programFolder.c_str()) != 0) {
        res.error = folderError("Programmordner nicht erreichbar", programFolder, errno);
        return res;
    }
    // At most two passes. The second runs only when the file appeared between locate and
    // createEmpty.
    for (int attempt = 0;; ++attempt) {
        const Located loc = locate(AT_FDCWD, kFileName);
        if (loc.refusedLink) {
            res.error = "Die Einstellungsdatei wird nicht gelesen: " + linkRefusal(loc);
            return res;
        }
        // A dangling link (linkText set, target absent) is reported as missing and never created
        // through.
        if (loc.err != 0 || (!loc.exists && !loc.linkText.empty())) {
            // Nothing is created through a link.
            res.error = readError(loc, reason(loc.err ? loc.err : ENOENT));
            return res;
        }
        if (!loc.exists) {
            // A missing file is created empty, so the next Save can replace it.
            const int err = createEmpty(loc.folder.get(), loc.name);
            if (err == EEXIST && attempt == 0)
                continue; // created meanwhile: read that one
            // Absent and cannot be created: all zero, as an empty file would give.
            res.ok = true;
            // Creation failed: the all-zero record still counts as loaded, but marked read-only.
            res.readOnly = err != 0;
            return res;
        }
        // A device or pipe is never opened: opening a serial port alone
        // switches its lines.
        if (!S_ISREG(loc.st.st_mode)) {
            res.error = readError(loc, notAFile(loc.st));
            return res;
        }
        const int fd =
            ::openat(loc.folder.get(), loc.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            res.error = readError(loc, reason(errno));
            return res;
        }
        std::string bytes;
        // The type is checked again on the opened descriptor, since the entry may have changed
        // after locate.
        const bool readOk = isRegularFile(fd) && readAll(fd, bytes);
        // errno is captured before close can change it. When it is 0, EISDIR's text stands in
        // below.
        const int err = errno;
        ::close(fd);
        if (!readOk) {
            res.error = readError(loc, reason(err ? err : EISDIR));
            return res;
        }
        out = decode(bytes);
        res.ok = true;
        // Saving needs the file and its folder writable.
        res.readOnly = ::faccessat(loc.folder.get(), loc.name.c_str(), W_OK, AT_EACCESS) != 0 ||
                       ::faccessat(loc.folder.get(), ".", W_OK, AT_EACCESS) != 0;
        return res;
    }
}

SaveResult Save(const std::string& programFolder, const SettingsRecord& rec)
{
    std::string image;
    // Encoding errors are returned before the folder or the file is touched.
    SaveResult res = encode(rec, image);
    if (!res.ok())
        return res;
    if (::chdir(programFolder.c_str()) != 0) {
        res.failure = SaveFailure::CannotOpen;
        res.error = folderError("Programmordner nicht erreichbar", programFolder, errno);
        return res;
    }
    const Located loc = locate(AT_FDCWD, kFileName);
    const std::string where = "\"" + programFolder + "/" + kFileName + "\"" + linkNote(loc);
    const std::string refused = "Die Einstellungen können nicht gespeichert werden: ";
    if (loc.refusedLink) {
        res.failure = SaveFailure::LinkRefused;
        res.error = refused + linkRefusal(loc);
        return res;
    }
    // A file the user may not write stays as it is, although the folder
    // would let a new one take its place.
    std::string cannot;
    // Checks in order: a locate error, then not a regular file, then not writable by this user.
    // The first that applies gives the reason.
    if (loc.err != 0)
        cannot = reason(loc.err);
    else if (loc.exists && !S_ISREG(loc.st.st_mode))
        cannot = notAFile(loc.st);
    else if (loc.exists && ::faccessat(loc.folder.get(), loc.name.c_str(), W_OK, AT_EACCESS) != 0)
        cannot = reason(errno);
    if (!cannot.empty()) {
        res.failure = SaveFailure::CannotOpen;
        res.error = refused + where + " lässt sich nicht schreiben (" + cannot + ").";
        return res;
    }

    // Passes no stat when the file is missing; otherwise replaceFile uses it to keep mode and
    // group and to copy the bytes beyond the image.
    const ReplaceOutcome done =
        replaceFile(loc.folder.get(), loc.name, loc.exists ? &loc.st : nullptr, image);
    using Step = ReplaceOutcome::Step;
    // Each failed replaceFile step becomes a failure kind and a German message. Done leaves res as
    // encode returned it.
    switch (done.step) {
    case Step::Done:
        break;
    case Step::CreateTemp:
        res.failure = SaveFailure::CannotOpen;
        res.error =
            refused + "Neben " + where + " lässt sich keine neue Datei anlegen (" + reason(done.err) +
            "). Die Datei wird beim Speichern als Ganzes ersetzt; dafür muss ihr Ordner beschreibbar sein.";
        break;
    case Step::ReadOld:
        res.failure = SaveFailure::CannotOpen;
        res.error = refused + where + " lässt sich nicht lesen (" + reason(done.err) +
                    "); was hinter den Einstellungen steht, ginge verloren.";
        break;
    // The messages for WriteTemp and Rename both say the file is unchanged.
    case Step::WriteTemp:
    case Step::Rename:
        res.failure = SaveFailure::WriteFailed;
        res.error = "Die Einstellungen konnten nicht gespeichert werden (" + reason(done.err) + "). " +
                    where + " ist unverändert.";
        break;
    // The new file is already in place; only the folder flush failed, and that is reported as
    // WriteFailed.
    case Step::SyncFolder:
        res.failure = SaveFailure::WriteFailed;
        res.error = "Die Einstellungen wurden geschrieben, aber nicht sicher auf den Datenträger gebracht (" +
                    reason(done.err) + ").";
        break;
    }
    // Still the successful result from encode unless a case above set a failure.
    return res;
}

} // namespace settingsfile
