/*
 * Compares two SettingsRecords field by field and reports each differing field with its name and
 * its old and new values as text. A table of member pointers, in file order, names every field and
 * points at either its int16_t member or its string member. The static_assert keeps the table's
 * length equal to kRecordCount.
 */
#include "settingschanges.h"

#include <iterator>

namespace settingsfile {

namespace {

// Each field once, in file order: a number or a string member.
struct Field {
    // Exactly one of number and text is non-null; that pointer tells changedSettings which kind
    // the field is.
    const char* name;
    int16_t SettingsRecord::*number;
    std::string SettingsRecord::*text;
};

// Builds a numeric field with text null; text below does the reverse.
constexpr Field number(const char* name, int16_t SettingsRecord::*member)
{
    return {name, member, nullptr};
}
constexpr Field text(const char* name, std::string SettingsRecord::*member)
{
    return {name, nullptr, member};
}

const Field kFields[] = {
    number("intNetz_verz", &SettingsRecord::intNetz_verz),
    number("intBatt_verz", &SettingsRecord::intBatt_verz),
    number("intNetz", &SettingsRecord::intNetz),
    number("intBatt", &SettingsRecord::intBatt),
    number("intShutdown", &SettingsRecord::intShutdown),
    number("intN_Meldung", &SettingsRecord::intN_Meldung),
    number("intB_Meldung", &SettingsRecord::intB_Meldung),
    number("intHintergrund", &SettingsRecord::intHintergrund),
    number("intCom", &SettingsRecord::intCom),
    number("intSignal", &SettingsRecord::intSignal),
    text("strNetz_Path", &SettingsRecord::strNetz_Path),
    text("strNetz_File", &SettingsRecord::strNetz_File),
    number("intNetz_Datei", &SettingsRecord::intNetz_Datei),
    number("intStart_Netz_Prg", &SettingsRecord::intStart_Netz_Prg),
    text("strBatt_Path", &SettingsRecord::strBatt_Path),
    text("strBatt_File", &SettingsRecord::strBatt_File),
    number("intBatt_Datei", &SettingsRecord::intBatt_Datei),
    number("intBatt_Netz_Datei", &SettingsRecord::intBatt_Netz_Datei),
    number("intStart_Batt_Prg", &SettingsRecord::intStart_Batt_Prg),
    number("intAuto_Verk", &SettingsRecord::intAuto_Verk),
    number("intForce_Shut", &SettingsRecord::intForce_Shut),
    number("intInvert_Shut", &SettingsRecord::intInvert_Shut),
    number("intShut_Puls", &SettingsRecord::intShut_Puls),
    number("intBetrieb", &SettingsRecord::intBetrieb),
};
static_assert(std::size(kFields) == kRecordCount);

} // namespace

std::vector<SettingChange> changedSettings(const SettingsRecord& before, const SettingsRecord& after)
{
    std::vector<SettingChange> out;
    for (const Field& f : kFields) {
        // A number is reported in decimal: 30 changed to -5 gives before "30" and after "-5".
        // Strings are compared byte for byte and reported as stored.
        if (f.number && before.*f.number != after.*f.number)
            out.push_back({f.name, false, std::to_string(before.*f.number), std::to_string(after.*f.number)});
        else if (f.text && before.*f.text != after.*f.text)
            out.push_back({f.name, true, before.*f.text, after.*f.text});
    }
    // Empty when the two records are equal; otherwise one entry per differing field, in table
    // order.
    return out;
}

} // namespace settingsfile
