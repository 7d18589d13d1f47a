#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace kal {

// The number in a text typed by the user, read with the locale's own notation
// (sign, decimal separator, exponent; thousands separators as the locale allows).
// No number: empty, letters, or anything else the locale does not read.
std::optional<double> parseLocaleNumber(const QString& text, const QLocale& locale = QLocale::system());

// Round to the nearest whole number, ties to the even one (2.5 -> 2, 3.5 -> 4),
// then clamp into [lo, hi]. Values outside 16 bits (only possible by pasting)
// land on the nearest limit instead of wrapping.
int16_t roundToInt16(double value, int16_t lo = INT16_MIN, int16_t hi = INT16_MAX);

// parseLocaleNumber + roundToInt16 in one step.
std::optional<int16_t> parseRoundedInt16(const QString& text, int16_t lo = INT16_MIN, int16_t hi = INT16_MAX,
                                         const QLocale& locale = QLocale::system());

} // namespace kal
