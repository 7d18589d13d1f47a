// Arbitrary text typed into an input box, under several locales and limits:
// the parsed value always lies within the limits, and inside them it is the
// nearest whole number to what the locale read, ties to the even one.
#include "numberinput.h"

#include <QLocale>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& text)
{
    __builtin_printf("fuzz_numberinput: %s (text \"%s\")\n", what, text.toUtf8().constData());
    std::abort();
}

const QLocale& localeFor(uint8_t selector)
{
    static const QLocale locales[] = {
        QLocale::c(),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German, QLocale::Switzerland),
        QLocale(QLocale::French, QLocale::France),
    };
    return locales[selector % (sizeof locales / sizeof locales[0])];
}

// Limits the input boxes use, plus the full 16-bit range.
struct Limits {
    int16_t lo, hi;
};
constexpr Limits kLimits[] = {{1, 600}, {1, 120}, {0, 300}, {3, 30}, {1, 8}, {INT16_MIN, INT16_MAX}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const QLocale& locale = localeFor(selector & 0x0F);
    const Limits lim = kLimits[(selector >> 4) % (sizeof kLimits / sizeof kLimits[0])];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const std::optional<double> number = kal::parseLocaleNumber(text, locale);
    const std::optional<int16_t> value = kal::parseRoundedInt16(text, lim.lo, lim.hi, locale);

    if (number.has_value() != value.has_value())
        fail("parseRoundedInt16 and parseLocaleNumber disagree on whether this is a number", text);
    if (!value)
        return 0;
    if (!std::isfinite(*number))
        fail("a non-finite number was accepted", text);
    if (*value < lim.lo || *value > lim.hi)
        fail("result outside the limits", text);

    const double x = *number;
    if (x <= lim.lo - 0.5 && *value != lim.lo)
        fail("a number far below the range did not give the lower limit", text);
    if (x >= lim.hi + 0.5 && *value != lim.hi)
        fail("a number far above the range did not give the upper limit", text);
    if (x > lim.lo + 0.5 && x < lim.hi - 0.5) {
        const double diff = std::fabs(x - *value);
        if (diff > 0.5)
            fail("result is not the nearest whole number", text);
        if (diff == 0.5 && (*value % 2) != 0)
            fail("a tie was not rounded to the even number", text);
    }
    return 0;
}
