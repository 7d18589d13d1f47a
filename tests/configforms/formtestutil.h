#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>

// Sets the default locale for one test and puts the old one back.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_old); }

private:
    QLocale m_old;
};

// Deletes a form the test left open (a closed one deletes itself later).
class FormGuard {
public:
    explicit FormGuard(QWidget* form) : m_form(form) {}
    ~FormGuard() { delete m_form.data(); }
    QWidget* get() const { return m_form.data(); }

private:
    QPointer<QWidget> m_form;
};

// Makes a form the active window so focus moves deliver real focus events.
inline bool activate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    return QApplication::activeWindow() == window;
}

// Runs the deletions that forms closed with WA_DeleteOnClose have posted.
inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// objectNames of the widgets the Tab key visits, starting with the first one.
inline QStringList tabOrder(QWidget* first)
{
    QStringList names;
    QWidget* w = first;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->isWindow() && !w->objectName().isEmpty())
            names << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != first);
    return names;
}

// A key typed while the button has the focus, as the keyboard delivers it.
inline void keyOnFocused(QWidget* button, Qt::Key key)
{
    QVERIFY(activate(button->window()));
    button->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(QApplication::focusWidget(), key);
}

// A way to press a form's button: "click", or the key "Return" or "Enter"
// while it has the focus.
inline void pressButton(QWidget* button, const QString& how)
{
    if (how == QLatin1String("Return"))
        keyOnFocused(button, Qt::Key_Return);
    else if (how == QLatin1String("Enter"))
        keyOnFocused(button, Qt::Key_Enter);
    else
        QTest::mouseClick(button, Qt::LeftButton);
}

// A mouse click on a check box's box and caption (the middle of a wide box is no hit).
inline void clickBox(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect hit = box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, hit.center());
}

// A single or double click on a list entry, as the mouse delivers it: a double
// click is press, release, double-click, release.
inline void clickRow(QListWidget* list, int row, bool twice = false)
{
    QVERIFY(row >= 0 && row < list->count());
    QListWidgetItem* item = list->item(row);
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }
}
