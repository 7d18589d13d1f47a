/*
 * Ties each event kind to a fixed short name, journal message id and syslog priority in one table
 * built at compile time. EventKind numbers the kinds from zero in declaration order, kEventCatalog
 * holds one EventKindInfo per kind in that same order, and eventInfo() finds a row by using the
 * kind's number as the index. catalogInEnumOrder() checks at compile time that every row sits at
 * its own kind's position and that the table reaches the last kind, so a kind added without its
 * row in the matching place stops the build.
 */
#pragma once

#include <array>
#include <cstddef>

// Every kind of event the two programs record, each with the journal
// MESSAGE_ID that finds all of its kind (journalctl MESSAGE_ID=...). An id is
// never changed or reused once released: administrators' filters and scripts
// name it. The README lists the same table.

// Syslog priorities as the journal stores them in PRIORITY.
enum class EventPriority { Critical = 2, Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The kinds take the values 0, 1, 2 and on in this order, so MonitorStarted is row 0 of
// kEventCatalog, UnknownOptions row 30, SettingsSaved row 31 and EventsLost, the last, row 39; a
// new kind must be inserted in the table at the same position as in this list.
enum class EventKind {
    // kal_con
    MonitorStarted,
    // Both programs record it through recordSettingsUnreadable in eventlog.h, which fills
    // SETTINGS_FILE and REASON.
    SettingsUnreadable, // also kal_ini
    PortOpened,
    PortOpenFailed,
    ComInterfaceError,
    ConnectionOk,
    ConnectionFault,
    ConnectionReturned,
    ShutdownSwitchedOff,
    ShutdownSwitchedOn,
    ShutdownUnchanged,
    MainsFailureBegan,
    MainsFailureEnded,
    LowCapacityBegan,
    LowCapacityEnded,
    CountdownStarted,
    CountdownReloaded,
    CountdownShortened,
    ProgramStarted,
    ProgramNotFound,
    ShutdownSignalRaised,
    PowerOffSent,
    PowerOffAccepted,
    PowerOffBlocked,
    PowerOffFailed,
    CloseRequested,
    SignalReceived,
    MonitorEnded,
    CloseChannelUnavailable,
    NutBridgeProblem,
    UnknownOptions,
    // kal_ini
    SettingsSaved,
    SaveRefused,
    CloseRequestSent,
    NoMonitorFound,
    AutostartWritten,
    AutostartFailed,
    MonitorLaunched,
    MonitorLaunchFailed,
    // the journal writer itself
    EventsLost,
};

// One row of the catalog; its kind field repeats the row's own index only so that
// catalogInEnumOrder can check the placement.
struct EventKindInfo {
    EventKind kind;
    const char* name;      // stable short name, as in the README
    // The journal writer appends it verbatim after MESSAGE_ID=, so every entry of one kind carries
    // the same id.
    const char* messageId; // 32 lower-case hex digits
    // Its numeric value is sent as PRIORITY, e.g. Warning as 4 and Critical as 2.
    EventPriority priority;
};

// In the order of EventKind.
// clang-format off
inline constexpr std::array kEventCatalog{
    EventKindInfo{EventKind::MonitorStarted, "monitor-started", "4d008b4717244841891e3529669105ab", EventPriority::Info},
    EventKindInfo{EventKind::SettingsUnreadable, "settings-unreadable", "616fef9491434ea999d9622d59ca1309", EventPriority::Error},
    EventKindInfo{EventKind::PortOpened, "port-opened", "60ff20df36874c8b80a6d4132ab1a01b", EventPriority::Info},
    EventKindInfo{EventKind::PortOpenFailed, "port-open-failed", "d7651f0b823a47a787eb70d3f2814413", EventPriority::Warning},
    EventKindInfo{EventKind::ComInterfaceError, "com-interface-error", "4864da2363984f929a81e4cc84d7e191", EventPriority::Critical},
    EventKindInfo{EventKind::ConnectionOk, "connection-ok", "c446bfc627a44ab999a9b9eb0aa4d9b2", EventPriority::Info},
    EventKindInfo{EventKind::ConnectionFault, "connection-fault", "d24d0a1caf6d432aa5e5880e6aa0768f", EventPriority::Warning},
    EventKindInfo{EventKind::ConnectionReturned, "connection-returned", "34b2bfe99fdf4ac09624d7cab30af9f9", EventPriority::Notice},
    EventKindInfo{EventKind::ShutdownSwitchedOff, "shutdown-switched-off", "fc80b350f7ed41a2a1ee601026c16929", EventPriority::Warning},
    EventKindInfo{EventKind::ShutdownSwitchedOn, "shutdown-switched-on", "99b303c872b84c89b005623e7bf3918c", EventPriority::Notice},
    EventKindInfo{EventKind::ShutdownUnchanged, "shutdown-unchanged", "9081a6b70f9b442292ca50540e0d027c", EventPriority::Info},
    EventKindInfo{EventKind::MainsFailureBegan, "mains-failure-began", "0d873d026a1c42d6ac3e3c71d2145e6b", EventPriority::Warning},
    EventKindInfo{EventKind::MainsFailureEnded, "mains-failure-ended", "65e9c2b4e0ac45c5acf807d62ced00d8", EventPriority::Notice},
    EventKindInfo{EventKind::LowCapacityBegan, "low-capacity-began", "0cd60c6ce7a4468f8ca420d79933d39a", EventPriority::Warning},
    EventKindInfo{EventKind::LowCapacityEnded, "low-capacity-ended", "de6082f7ab4041e8a1f2c3643d7bebe2", EventPriority::Notice},
    EventKindInfo{EventKind::CountdownStarted, "countdown-started", "3d76b933748940b2beb0d037defbe75f", EventPriority::Warning},
    EventKindInfo{EventKind::CountdownReloaded, "countdown-reloaded", "49d97459540a41b1870001eb516a9c31", EventPriority::Notice},
    EventKindInfo{EventKind::CountdownShortened, "countdown-shortened", "3220adc3d91e4072b3e3aa68944474dc", EventPriority::Warning},
    EventKindInfo{EventKind::ProgramStarted, "program-started", "0dc5a64cfa0b434f96f0d3792ac981e5", EventPriority::Notice},
    EventKindInfo{EventKind::ProgramNotFound, "program-not-found", "94b065c9b57044158efd5dc33ab78b50", EventPriority::Error},
    EventKindInfo{EventKind::ShutdownSignalRaised, "shutdown-signal-raised", "c3526612c724467aa52fd716cb2e06e3", EventPriority::Critical},
    EventKindInfo{EventKind::PowerOffSent, "poweroff-sent", "5bd0d4f0bebc4fdd9c1b26b7d99adf96", EventPriority::Notice},
    EventKindInfo{EventKind::PowerOffAccepted, "poweroff-accepted", "1d16a4259937419cabd3d9f177d2f9b6", EventPriority::Notice},
    EventKindInfo{EventKind::PowerOffBlocked, "poweroff-blocked", "4259c1cece5b47fda45c5de96c14923a", EventPriority::Error},
    EventKindInfo{EventKind::PowerOffFailed, "poweroff-failed", "d4a6eb990c1a4fedb44f406d739a2fde", EventPriority::Error},
    EventKindInfo{EventKind::CloseRequested, "close-requested", "7d964acc8dd24e8da33c3827e696c212", EventPriority::Info},
    EventKindInfo{EventKind::SignalReceived, "signal-received", "b411333c81ef4b8bb8b2f986390ba00b", EventPriority::Info},
    EventKindInfo{EventKind::MonitorEnded, "monitor-ended", "dee36852b84b4abbb6f9b69de66bdc9e", EventPriority::Notice},
    EventKindInfo{EventKind::CloseChannelUnavailable, "close-channel-unavailable", "0fb4ee23cfdd454fba90c70fd2b4895e", EventPriority::Error},
    EventKindInfo{EventKind::NutBridgeProblem, "nut-bridge-problem", "357efef49f534715897bfe3899aee20b", EventPriority::Error},
    EventKindInfo{EventKind::UnknownOptions, "unknown-options", "9926aedaefc3484d8483e358b3e2ce06", EventPriority::Warning},
    EventKindInfo{EventKind::SettingsSaved, "settings-saved", "79e05da542854d6b9d76be504b55b302", EventPriority::Notice},
    EventKindInfo{EventKind::SaveRefused, "save-refused", "025f753fe2b74efd9abd5f6284ec1712", EventPriority::Error},
    EventKindInfo{EventKind::CloseRequestSent, "close-request-sent", "e0804604a44e4d69ad76954bec049e04", EventPriority::Info},
    EventKindInfo{EventKind::NoMonitorFound, "no-monitor-found", "b5504404410b42788e734f81f58df233", EventPriority::Info},
    EventKindInfo{EventKind::AutostartWritten, "autostart-written", "ce44e1eebdc04b89ac37ce030b5c6ea7", EventPriority::Info},
    EventKindInfo{EventKind::AutostartFailed, "autostart-failed", "55040145cc1f4bc5a5fab878a4a6ca90", EventPriority::Error},
    EventKindInfo{EventKind::MonitorLaunched, "monitor-launched", "7032375594ce447eae86032a41bd692d", EventPriority::Info},
    EventKindInfo{EventKind::MonitorLaunchFailed, "monitor-launch-failed", "142201cd5df34381a255e18d4b43849c", EventPriority::Error},
    EventKindInfo{EventKind::EventsLost, "events-lost", "5cfb6f9dae4c42f9900922333cb1f0a1", EventPriority::Warning},
};
// clang-format on

constexpr const EventKindInfo& eventInfo(EventKind kind)
{
    // Indexes by the kind's number, e.g. EventKind::PortOpened (2) gives the "port-opened" row;
    // this is right only because the static_assert below holds.
    return kEventCatalog[static_cast<std::size_t>(kind)];
}

// The table is indexed by the enum: a kind out of place fails the build.
constexpr bool catalogInEnumOrder()
{
    // Each row's kind must equal its index: swapping the PortOpened and PortOpenFailed rows puts
    // kind 3 in row 2 and returns false.
    for (std::size_t i = 0; i < kEventCatalog.size(); ++i) {
        if (static_cast<std::size_t>(kEventCatalog[i].kind) != i)
            return false;
    }
    // Rows in order could still stop short of the enum's end; requiring exactly EventsLost + 1 =
    // 40 rows catches a kind added without a row, as long as EventsLost stays the last kind.
    return kEventCatalog.size() == static_cast<std::size_t>(EventKind::EventsLost) + 1;
}
// Evaluated by the compiler, so a misplaced or missing row fails the build instead of recording
// events under another kind's id and priority.
static_assert(catalogInEnumOrder());
