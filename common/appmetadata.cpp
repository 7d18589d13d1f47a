/*
 * Sets Qt's application name from the caller, takes version and organization from the build's
 * constants, and stores product name and description as dynamic properties on the application
 * object.
 */
#include "appmetadata.h"

#include "version.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>

namespace kal {

void applyApplicationMetadata(QCoreApplication& app, const char* applicationName)
{
    QCoreApplication::setApplicationName(QString::fromUtf8(applicationName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(kVersionString));
    QCoreApplication::setOrganizationName(QString::fromUtf8(kProductName));
    app.setProperty("productName", QString::fromUtf8(kProductName));
    app.setProperty("fileDescription", QString::fromUtf8(kDescription));
}

} // namespace kal
