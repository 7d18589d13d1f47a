#pragma once

#include <cstdint>
#include <string>

// The 24 settings shared by both programs, in file order. Strings hold UTF-8;
// the file stores them in Windows-1252.
struct SettingsRecord {
    int16_t intNetz_verz = 0;       // 1  shutdown delay after mains failure, s
    int16_t intBatt_verz = 0;       // 2  shutdown delay after low capacity, s
    int16_t intNetz = 0;            // 3  evaluate mains failure
    int16_t intBatt = 0;            // 4  evaluate low capacity
    int16_t intShutdown = 0;        // 5  give the shutdown signal and shut down
    int16_t intN_Meldung = 0;       // 6  mains-failure notice
    int16_t intB_Meldung = 0;       // 7  low-capacity notice
    int16_t intHintergrund = 0;     // 8  monitor hidden
    int16_t intCom = 0;             // 9  port number n of COMn
    int16_t intSignal = 0;          // 10 warning beep
    std::string strNetz_Path;       // 11 folder of the mains-failure program
    std::string strNetz_File;       // 12 its file name
    int16_t intNetz_Datei = 0;      // 13 run a program on mains failure
    int16_t intStart_Netz_Prg = 0;  // 14 its delay, s
    std::string strBatt_Path;       // 15 folder of the low-capacity program
    std::string strBatt_File;       // 16 its file name
    int16_t intBatt_Datei = 0;      // 17 run a program on low capacity
    int16_t intBatt_Netz_Datei = 0; // 18 ... only together with a mains failure
    int16_t intStart_Batt_Prg = 0;  // 19 its delay, s
    int16_t intAuto_Verk = 0;       // 20 autostart entry for the monitor
    int16_t intForce_Shut = 0;      // 21 forced OS shutdown
    int16_t intInvert_Shut = 0;     // 22 inverted shutdown line
    int16_t intShut_Puls = 0;       // 23 shutdown pulse, s
    int16_t intBetrieb = 0;         // 24 operating mode 1 or 2

    bool operator==(const SettingsRecord&) const = default;
};

namespace settingsfile {

inline constexpr int kRecordCount = 24;
inline constexpr int kRecordSize = 128;
inline constexpr int kMaxStringBytes = kRecordSize - 2; // 126
inline constexpr const char* kFileName = "ZOZE.INI";

// 1-based record number of each string field, for messages and tests.
enum StringRecord { NetzPath = 11, NetzFile = 12, BattPath = 15, BattFile = 16 };

} // namespace settingsfile
