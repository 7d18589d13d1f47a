// Loads or saves ZOZE.INI in a folder and prints the outcome, so that tests can
// do it as another user, under a file size limit or a tracer.
//   settingsprobe load <folder>
//   settingsprobe save <folder> [image=<hex of 3072 bytes>] [fsize=<bytes>]
// Output lines: ok=0|1, readOnly=0|1, error=<text>, image=<hex of the record>.
// Right before Load or Save the probe calls getppid(), so that a tracer can
// count the system calls of the operation itself.
#include "settingsfile.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string verb = argv[1];
    const std::string folder = argv[2];
    SettingsRecord rec;
    rec.intNetz_verz = 42;
    rec.intBetrieb = 1;
    rec.strNetz_Path = "/opt/probe";
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt.rfind("image=", 0) == 0) {
            rec = settingsfile::decode(unhex(opt.substr(6)));
        } else if (opt.rfind("fsize=", 0) == 0) {
            // The write then fails with EFBIG instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = std::stoull(opt.substr(6));
            const rlimit rl{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
                return 3;
        } else {
            return 2;
        }
    }
    if (verb == "load") {
        ::getppid();
        const auto r = settingsfile::Load(folder, rec);
        std::string image;
        settingsfile::encode(rec, image);
        std::printf("ok=%d\nreadOnly=%d\nerror=%s\nimage=%s\n", r.ok ? 1 : 0, r.readOnly ? 1 : 0, r.error.c_str(),
                    hex(image).c_str());
        return 0;
    }
    if (verb == "save") {
        ::getppid();
        const auto r = settingsfile::Save(folder, rec);
        std::printf("ok=%d\nerror=%s\n", r.ok() ? 1 : 0, r.error.c_str());
        return 0;
    }
    return 2;
}
