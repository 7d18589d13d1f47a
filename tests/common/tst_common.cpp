// Helpers both programs rely on: version label, number input, Windows-1252.
#include "numberinput.h"
#include "versionlabel.h"
#include "windows1252.h"
#include "zweistellen.h"

#include <QTest>

// Checks the shared helpers on their own: two-place numbers, the version label, rounded number
// input and Windows-1252 conversion.
class TstCommon : public QObject {
    Q_OBJECT

private slots:
    void zweiStellen_data();
    void zweiStellen();
    void versionLabel();
    void numberInput_data();
    void numberInput();
    void cp1252RoundTripsEveryByte();
    void cp1252Refuses_data();
    void cp1252Refuses();
};

// ZweiStellen pads to a width of two characters, not two digits: -3 already has two characters and
// stays as it is, and 123 is not shortened.
void TstCommon::zweiStellen_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("one digit gets a leading zero") << 7 << "07";
    QTest::newRow("zero") << 0 << "00";
    QTest::newRow("two digits unchanged") << 12 << "12";
    QTest::newRow("negative one digit is two characters") << -3 << "-3";
    QTest::newRow("three digits") << 123 << "123";
}

void TstCommon::zweiStellen()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(ZweiStellen(int16_t(value))), text);
}

void TstCommon::versionLabel()
{
    QCOMPARE(kal::versionLabel(8, 4, 10), QStringLiteral("Version: 08.04.10"));
    QCOMPARE(kal::versionLabel(10, 12, 0), QStringLiteral("Version: 10.12.00"));
    // A third part above 99 keeps all its digits.
    QCOMPARE(kal::versionLabel(8, 4, 123), QStringLiteral("Version: 08.04.123"));
    // With no arguments the label shows 01.00.00.
    QCOMPARE(kal::versionLabel(), QStringLiteral("Version: 01.00.00"));
}

void TstCommon::numberInput_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<int>("rounded");

    QTest::newRow("plain integer") << "C" << "42" << true << 42;
    // Halves round to the even neighbour, so 2.5 goes down to 2 while 3.5 goes up to 4.
    QTest::newRow("2.5 ties to even 2") << "C" << "2.5" << true << 2;
    QTest::newRow("3.5 ties to even 4") << "C" << "3.5" << true << 4;
    QTest::newRow("-2.5 ties to even -2") << "C" << "-2.5" << true << -2;
    QTest::newRow("2.6 rounds up") << "C" << "2.6" << true << 3;
    // Exponent notation and a leading plus are accepted because the text is read as a
    // floating-point number before rounding.
    QTest::newRow("exponent") << "C" << "1e2" << true << 100;
    QTest::newRow("leading plus") << "C" << "+7" << true << 7;
    QTest::newRow("letters") << "C" << "12a" << false << 0;
    QTest::newRow("empty") << "C" << "" << false << 0;
    QTest::newRow("lone minus") << "C" << "-" << false << 0;
    QTest::newRow("German comma 2,5 ties to 2") << "de_DE" << "2,5" << true << 2;
    QTest::newRow("German comma 30,6 gives 31") << "de_DE" << "30,6" << true << 31;
    // Values outside the range given to parseRoundedInt16 are clamped, not refused. Here the range
    // is the full int16 range.
    QTest::newRow("above 16 bits clamps to the top") << "C" << "40000" << true << 32767;
    QTest::newRow("below 16 bits clamps to the bottom") << "C" << "-1e9" << true << -32768;
    // Unlike a large finite number, which clamps, infinity gives no value at all.
    QTest::newRow("infinity is no number") << "C" << "inf" << false << 0;
}

void TstCommon::numberInput()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(bool, isNumber);
    QFETCH(int, rounded);

    // The QLocale decides the decimal separator: "C" reads a dot and "de_DE" reads a comma.
    const auto v = kal::parseRoundedInt16(text, INT16_MIN, INT16_MAX, QLocale(locale));
    QCOMPARE(v.has_value(), isNumber);
    if (isNumber)
        QCOMPARE(int(*v), rounded);
}

void TstCommon::cp1252RoundTripsEveryByte()
{
    std::string all;
    // Byte 0 is left out. Every other byte value must survive the conversion to UTF-8 and back
    // unchanged.
    for (int b = 1; b < 256; ++b)
        all += char(b);
    const std::string utf8 = kal::cp1252ToUtf8(all);
    const auto back = kal::utf8ToCp1252(utf8);
    QVERIFY(back.has_value());
    QCOMPARE(QByteArray::fromStdString(*back), QByteArray::fromStdString(all));

    // These are spot checks of fixed pairs in both directions, on top of the full round trip.
    QCOMPARE(QString::fromStdString(kal::cp1252ToUtf8("\x80\x8A\x9F\xDC")), QString::fromUtf8("€ŠŸÜ"));
    QCOMPARE(QByteArray::fromStdString(*kal::utf8ToCp1252("„Größe“")), QByteArray("\x84Gr\xF6\xDF" "e\x93"));
}

void TstCommon::cp1252Refuses_data()
{
    QTest::addColumn<QByteArray>("utf8");
    // Each row is UTF-8 that utf8ToCp1252 must refuse with an empty optional. The rows cover
    // characters Windows-1252 cannot hold as well as malformed UTF-8.
    QTest::newRow("Cyrillic") << QByteArray("\xD0\x96");
    QTest::newRow("emoji") << QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("truncated sequence") << QByteArray("a\xC3");
    QTest::newRow("overlong encoding") << QByteArray("\xC0\xAF");
    QTest::newRow("lone continuation byte") << QByteArray("\x80");
}

void TstCommon::cp1252Refuses()
{
    QFETCH(QByteArray, utf8);
    QVERIFY(!kal::utf8ToCp1252(utf8.toStdString()).has_value());
}

QTEST_GUILESS_MAIN(TstCommon)
#include "tst_common.moc"
