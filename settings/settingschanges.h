#pragma once

#include "settingsrecord.h"

#include <string>
#include <vector>

namespace settingsfile {

// One setting that differs between two records.
struct SettingChange {
    const char* name; // the field's name, e.g. "intNetz_verz"
    bool isText;      // a str field; else a 16-bit number
    std::string before;
    std::string after; // numbers as decimal text, strings as stored (UTF-8)
};

// The fields that differ, in file order.
std::vector<SettingChange> changedSettings(const SettingsRecord& before, const SettingsRecord& after);

} // namespace settingsfile
