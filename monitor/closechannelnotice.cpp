/*
 * Tells that the close channel failed on three paths in a fixed order: a single line on stderr, an
 * entry in the event journal, then a modal OK box over the owner. The shared wording comes from
 * text().
 */
#include "closechannelnotice.h"

#include "form1.h"
#include "messageboxes.h"
#include "monitorevents.h"

#include <cstdio>

CloseChannelNotice::CloseChannelNotice(MessageBoxes& boxes, EventLog& log, QWidget* owner, QObject* parent)
    : QObject(parent), m_boxes(boxes), m_log(log), m_owner(owner)
{
}

QString CloseChannelNotice::text(const QString& reason)
{
    return QStringLiteral("kal_ini kann diesen Monitor nicht beenden: ") + reason +
           QStringLiteral(".\rNeue Einstellungen werden erst wirksam, wenn kal_con neu gestartet wird.");
}

void CloseChannelNotice::report(const QString& reason)
{
    QString line = text(reason);
    // The box breaks its line at \r; stderr gets one line with a space instead.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fprintf(stderr, "kal_con: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    monitorevents::closeChannelUnavailable(m_log, reason);
    m_boxes.show(m_owner, text(reason), QString::fromLatin1(kMonitorAppTitle), MessageBoxes::OkOnly);
}
