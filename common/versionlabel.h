#pragma once

#include <QString>

namespace kal {

// "Version: " + ZweiStellen(major) + "." + ZweiStellen(minor) + "." + ZweiStellen(revision).
QString versionLabel(int major, int minor, int revision);

// The label of this build: "Version: 01.00.00" for version 1.0.0.
QString versionLabel();

} // namespace kal
