// A Qt generic plugin that the end-to-end tests load into the unmodified
// programs (QT_QPA_GENERIC_PLUGINS=kal_uispy): it writes what the user would
// see - message boxes with their text and the button pressed, windows shown,
// and the values of named line edits and check boxes - as JSON lines with
// their moment to $KAL_E2E_UI_LOG. It only watches; it never changes a thing.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include <unistd.h>

namespace {

// Appends one compact JSON object per line, stamped with the time in seconds (milliseconds as the
// fraction, so 1234567 ms gives 1234.567), the process id and the application name, so several
// programs can share one log.
void writeLine(QJsonObject o)
{
    // Read once, on first use; with the variable unset or empty nothing is logged at all.
    static const QString path = qEnvironmentVariable("KAL_E2E_UI_LOG");
    if (path.isEmpty())
        return;
    o.insert(QStringLiteral("t"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    o.insert(QStringLiteral("pid"), qint64(::getpid()));
    o.insert(QStringLiteral("prog"), QCoreApplication::applicationName());
    QFile f(path);
    // The file is reopened in append mode for every line; if it cannot be opened the line is
    // dropped silently.
    if (f.open(QIODevice::Append))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

// Installed as an application-wide event filter, so it sees events of every widget; it returns
// false each time, letting every event through.
class UiSpy : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (!o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        switch (e->type()) {
        // Message boxes are windows too; testing for them first logs them as "box" and not as
        // "window".
        case QEvent::Show:
            if (auto* box = qobject_cast<QMessageBox*>(w))
                boxShown(box);
            else if (w->isWindow())
                windowShown(w);
            break;
        case QEvent::Hide:
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                // Null when the box closed without a button being clicked, which logs an empty
                // "clicked".
                QAbstractButton* b = box->clickedButton();
                // The window id ties this record to the matching "box" record.
                writeLine({{"event", "box-closed"}, {"window", qint64(box->winId())},
                           {"clicked", b ? b->text() : QString()}});
            } else if (w->isWindow()) {
                writeLine({{"event", "window-hidden"}, {"name", w->objectName()}, {"title", w->windowTitle()}});
            }
            break;
        case QEvent::EnabledChange:
            // Only the named line edits and check boxes that windowShown registered report enabled
            // changes; entries for deleted widgets become null and no longer match.
            if (m_watched.contains(w))
                writeLine({{"event", "enabled"}, {"name", w->objectName()}, {"enabled", w->isEnabled()}});
            break;
        default:
            break;
        }
        return false;
    }

private:
    void boxShown(QMessageBox* box)
    {
        // Button texts go out in the order the box lists them, and the icon as its enum number.
        QJsonArray buttons;
        for (QAbstractButton* b : box->buttons())
            buttons.append(b->text());
        writeLine({{"event", "box"}, {"window", qint64(box->winId())}, {"title", box->windowTitle()},
                   {"text", box->text()}, {"buttons", buttons}, {"icon", int(box->icon())}});
    }

    void windowShown(QWidget* w)
    {
        writeLine({{"event", "window"}, {"window", qint64(w->winId())}, {"name", w->objectName()},
                   {"title", w->windowTitle()}});
        // The property marks a window whose children are already hooked, so showing it again logs
        // a new "window" record but adds no second set of connections.
        if (w->property("kal_uispy").toBool())
            return;
        w->setProperty("kal_uispy", true);
        // Searches all descendants that exist at the first show; unnamed ones are skipped because
        // every record is identified by object name.
        for (QLineEdit* edit : w->findChildren<QLineEdit*>()) {
            if (edit->objectName().isEmpty())
                continue;
            m_watched.append(edit);
            // The current value is logged at once, then each change through the connection below,
            // which ends when either the spy or the edit goes away.
            writeLine({{"event", "text"}, {"name", edit->objectName()}, {"value", edit->text()}});
            QObject::connect(edit, &QLineEdit::textChanged, this, [edit](const QString& text) {
                writeLine({{"event", "text"}, {"name", edit->objectName()}, {"value", text}});
            });
        }
        for (QCheckBox* check : w->findChildren<QCheckBox*>()) {
            if (check->objectName().isEmpty())
                continue;
            m_watched.append(check);
            writeLine({{"event", "check"}, {"name", check->objectName()}, {"checked", check->isChecked()}});
            QObject::connect(check, &QCheckBox::toggled, this, [check](bool on) {
                writeLine({{"event", "check"}, {"name", check->objectName()}, {"checked", on}});
            });
        }
    }

    QList<QPointer<QWidget>> m_watched;
};

} // namespace

class UiSpyPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "uispy.json")
public:
    QObject* create(const QString& key, const QString&) override
    {
        // Answers only its own key, in any case, and only once an application object exists,
        // because the filter is installed on it.
        if (key.compare(QLatin1String("kal_uispy"), Qt::CaseInsensitive) != 0 || !QCoreApplication::instance())
            return nullptr;
        auto* spy = new UiSpy;
        QCoreApplication::instance()->installEventFilter(spy);
        return spy;
    }
};

#include "uispy.moc"
