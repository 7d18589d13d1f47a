// Loads or saves ZOZE.INI in a folder and prints the outcome, so that tests can
// do it as a user without privileges.
//   settingsprobe load <folder>
//   settingsprobe save <folder>
// Output lines: ok=0|1, readOnly=0|1, error=<text>, image=<hex of the record>.
#include "settingsfile.h"

#include <cstdio>
#include <string>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string verb = argv[1];
    const std::string folder = argv[2];
    if (verb == "load") {
        SettingsRecord rec;
        const auto r = settingsfile::Load(folder, rec);
        std::string image;
        settingsfile::encode(rec, image);
        std::printf("ok=%d\nreadOnly=%d\nerror=%s\nimage=%s\n", r.ok ? 1 : 0, r.readOnly ? 1 : 0, r.error.c_str(),
                    hex(image).c_str());
        return 0;
    }
    if (verb == "save") {
        SettingsRecord rec;
        rec.intNetz_verz = 42;
        rec.intBetrieb = 1;
        rec.strNetz_Path = "/opt/probe";
        const auto r = settingsfile::Save(folder, rec);
        std::printf("ok=%d\nerror=%s\n", r.ok() ? 1 : 0, r.error.c_str());
        return 0;
    }
    return 2;
}
