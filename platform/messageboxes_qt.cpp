#include "messageboxes_qt.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

class KalMessageBox : public QMessageBox {
public:
    KalMessageBox(QWidget* owner, bool needsAnswer) : QMessageBox(owner), m_needsAnswer(needsAnswer) {}

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (m_needsAnswer && e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            e->accept();
            return;
        }
        // Alt+letter also when the window manager has not made the box active.
        if (e->modifiers() == Qt::AltModifier) {
            for (QAbstractButton* b : buttons()) {
                if (!b->shortcut().isEmpty() &&
                    b->shortcut()[0] == QKeyCombination(Qt::AltModifier, Qt::Key(e->key()))) {
                    b->animateClick();
                    e->accept();
                    return;
                }
            }
        }
        QMessageBox::keyPressEvent(e);
    }

    void closeEvent(QCloseEvent* e) override
    {
        if (m_needsAnswer && !clickedButton()) {
            e->ignore();
            return;
        }
        QMessageBox::closeEvent(e);
    }

private:
    bool m_needsAnswer;
};

QPushButton* addGermanButton(QMessageBox& box, QMessageBox::ButtonRole role, const QString& text,
                             const char* objectName, const QKeySequence& shortcut)
{
    QPushButton* b = box.addButton(text, role);
    b->setObjectName(QLatin1String(objectName));
    b->setAccessibleName(text);
    if (!shortcut.isEmpty())
        b->setShortcut(shortcut);
    return b;
}

} // namespace

int QtMessageBoxes::show(QWidget* owner, const QString& text, const QString& title, int style)
{
    const bool yesNo = style == YesNo;
    QPointer<QMessageBox> box = new KalMessageBox(owner, yesNo);
    box->setObjectName(QStringLiteral("messageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    // In front of every other window while open, also when the owner is hidden.
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowStaysOnTopHint;
    if (yesNo)
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint; // no close button
    box->setWindowFlags(flags);
    box->setWindowTitle(title);
    // The texts use a bare carriage return as line break; file names may hold '<'.
    box->setTextFormat(Qt::PlainText);
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box->setText(shown);
    box->setIcon(style == Critical ? QMessageBox::Critical : QMessageBox::NoIcon);

    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    QPushButton* ok = nullptr;
    if (yesNo) {
        // Yes and No roles are placed in the desktop's order (GNOME puts No
        // first). Buttons of the action role keep the order they are added
        // in on every desktop: "Ja" left of "Nein".
        yes = addGermanButton(*box, QMessageBox::ActionRole, QStringLiteral("Ja"), "yesButton",
                              QKeySequence(Qt::ALT | Qt::Key_J));
        no = addGermanButton(*box, QMessageBox::ActionRole, QStringLiteral("Nein"), "noButton",
                             QKeySequence(Qt::ALT | Qt::Key_N));
        box->setDefaultButton(yes);
    } else {
        ok = addGermanButton(*box, QMessageBox::AcceptRole, QStringLiteral("OK"), "okButton", {});
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
    }

    box->exec();
    if (!box)
        return 0;
    QAbstractButton* clicked = box->clickedButton();
    int result = 0;
    if (clicked && clicked == yes)
        result = Yes;
    else if (clicked && clicked == no)
        result = No;
    else if (clicked && clicked == ok)
        result = Ok;
    delete box.data();
    return result;
}
