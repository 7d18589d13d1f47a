/*
 * Builds the "Version: " label from three numbers, each padded to two digits by ZweiStellen; the
 * form without arguments uses this build's version constants.
 */
#include "versionlabel.h"

#include "version.h"
#include "zweistellen.h"

namespace kal {

QString versionLabel(int major, int minor, int revision)
{
    auto two = [](int v) { return QString::fromStdString(ZweiStellen(static_cast<int16_t>(v))); };
    return QStringLiteral("Version: ") + two(major) + QLatin1Char('.') + two(minor) + QLatin1Char('.') +
           two(revision);
}

QString versionLabel()
{
    return versionLabel(kVersionMajor, kVersionMinor, kVersionPatch);
}

} // namespace kal
