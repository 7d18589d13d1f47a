#pragma once

#include <cstdint>
#include <string>

// Decimal text of v, with a "0" put in front when it is one character long:
// 7 -> "07", 0 -> "00", 12 -> "12", -3 -> "-3", 123 -> "123".
std::string ZweiStellen(int16_t v);
