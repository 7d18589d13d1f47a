/*
 * Reads user-typed numbers in a locale's notation and turns them into clamped 16-bit integers.
 */
#include "numberinput.h"

#include <cmath>

namespace kal {

std::optional<double> parseLocaleNumber(const QString& text, const QLocale& locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    double v = locale.toDouble(trimmed, &ok);
    // Infinities and NaN are refused, so callers only get finite values.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

int16_t roundToInt16(double value, int16_t lo, int16_t hi)
{
    if (std::isnan(value))
        return lo;
    // nearbyint follows the current rounding mode, which is ties-to-even by default.
    const double r = std::nearbyint(value);
    // Comparing in double before the cast keeps out-of-range values and infinities away from it:
    // 40000.4 rounds to 40000, then becomes hi.
    if (r <= lo)
        return lo;
    if (r >= hi)
        return hi;
    return static_cast<int16_t>(r);
}

std::optional<int16_t> parseRoundedInt16(const QString& text, int16_t lo, int16_t hi, const QLocale& locale)
{
    auto v = parseLocaleNumber(text, locale);
    if (!v)
        return std::nullopt;
    return roundToInt16(*v, lo, hi);
}

} // namespace kal
