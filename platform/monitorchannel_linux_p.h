#pragma once

#include <QString>

// Shared by the close channel's server and client.
namespace closechannel {

// The one request: a line of its own.
inline constexpr char kCloseRequest[] = "close\n";

struct Location {
    QString folder;
    QString socketPath;
    bool fallback = false; // the per-user folder in the temporary folder, made by the monitor
};

// $XDG_RUNTIME_DIR when it is a real folder of this user that nobody else may
// enter (and short enough for a socket name), else kal_con-<uid> in the
// temporary folder ($TMPDIR or /tmp).
Location location();

// Creates the fallback folder when needed and checks that it is a real folder
// of this user that nobody else may enter; false with a German reason if not.
bool prepareFolder(const Location& where, QString& reason);

// True when the process at the other end of the connected socket fd (or the
// one listening behind it) runs as this user.
bool peerIsSameUser(int fd);

} // namespace closechannel
