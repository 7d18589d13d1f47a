#include "monitorfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Qt 6.4's line control emits resetInputContext() for every setText(), also
// when the text stays the same; it stands for all that setText() costs.
QObject* lineControl(QLineEdit* edit)
{
    for (QObject* child : edit->children()) {
        if (qstrcmp(child->metaObject()->className(), "QWidgetLineControl") == 0)
            return child;
    }
    return nullptr;
}

} // namespace

// The monitor runs for years; a tick that changes no value must not rewrite a
// text box. Setting one to the text it already holds costs as much as a real
// change: text layout, input method reset, accessibility update. Nor may it
// read an input of the port twice.
class TestMonitorIdle : public QObject {
    Q_OBJECT
private slots:
    void unchangedTicksRewriteNoTextBox_data();
    void unchangedTicksRewriteNoTextBox();
    void fontFittedOnceShown();
};

void TestMonitorIdle::unchangedTicksRewriteNoTextBox_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QChar>("lines");
    QTest::addColumn<int>("readsPerSecond"); // status reads of the port

    QTest::newRow("mode 1, all well, both evaluated") << "" << QChar('.') << 2;
    QTest::newRow("mode 2, all well, both evaluated") << "intBetrieb=2" << QChar('.') << 2;
    QTest::newRow("only mains evaluated, all well") << "intBatt=0" << QChar('.') << 1;
    QTest::newRow("only low capacity evaluated, all well") << "intNetz=0" << QChar('.') << 1;
    QTest::newRow("low capacity alone shown, nothing counts") << "" << QChar('L') << 2;
    QTest::newRow("shutdown off during a lasting mains failure") << "intShutdown=0" << QChar('M') << 2;
    QTest::newRow("mode 0 evaluates nothing") << "intBetrieb=0" << QChar('B') << 0;
}

void TestMonitorIdle::unchangedTicksRewriteNoTextBox()
{
    QFETCH(QString, settings);
    QFETCH(QChar, lines);
    QFETCH(int, readsPerSecond);

    Monitor m(settings + QStringLiteral(" intN_Meldung=0 intB_Meldung=0"));
    m.openPort();
    m.setUps(lines);
    // The first ticks may change state: greying, indicators, the connection check.
    for (int i = 0; i < 2; ++i) {
        m.sek();
        m.meldung();
    }
    const QString verz = m.form->txtVerz->text();

    std::vector<std::unique_ptr<QSignalSpy>> rewrites;
    for (QLineEdit* edit : {m.form->txtNetz_verz, m.form->txtBatt_verz, m.form->txtVerz}) {
        QObject* control = lineControl(edit);
        if (!control)
            QSKIP("this Qt has no QWidgetLineControl to watch");
        rewrites.push_back(std::make_unique<QSignalSpy>(control, SIGNAL(resetInputContext())));
        rewrites.back()->setObjectName(edit->objectName());
    }
    const int readsBefore = m.port.statusReads;
    for (int i = 0; i < 10; ++i) {
        QVERIFY(m.sek());
        QVERIFY(m.meldung());
        QVERIFY(m.meldung());
    }
    QCOMPARE(m.port.statusReads - readsBefore, 10 * readsPerSecond);

    for (const auto& spy : rewrites)
        QVERIFY2(spy->isEmpty(), qPrintable(spy->objectName()));
    QCOMPARE(m.form->txtVerz->text(), verz);
    QVERIFY(m.boxes.shown.empty());
}

void TestMonitorIdle::fontFittedOnceShown()
{
    // A hidden monitor never needs the fitted font; a visible one must have it
    // before its first paint, or the captions are clipped. A large desktop font
    // makes the fitting necessary.
    const QFont desktop = QApplication::font();
    QFont large = desktop;
    large.setPixelSize(22);
    QApplication::setFont(large);
    const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    Monitor m;
    Form1& f = *m.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QFontMetrics fm(f.font());
    const int indicator = f.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, f.chkNetz) +
                          f.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, f.chkNetz);
    for (QCheckBox* box : {f.chkNetz, f.chkBatt}) {
        for (const QString& word : box->text().split(QLatin1Char(' ')))
            QVERIFY2(indicator + fm.horizontalAdvance(word) <= box->width(), qPrintable(word));
    }
    for (const QString& word : f.Label1->text().split(QLatin1Char(' ')))
        QVERIFY2(fm.horizontalAdvance(word) <= f.Label1->width(), qPrintable(word));
    QVERIFY(fm.horizontalAdvance(f.lblVersion->text()) <= f.lblVersion->width());
    QVERIFY(fm.horizontalAdvance(f.Label2->text()) <= f.Label2->width());
}

QTEST_MAIN(TestMonitorIdle)
#include "tst_monitor_idle.moc"
