/*
 * Converts between Windows-1252 bytes and UTF-8 by hand. Decoding maps each byte to a code point,
 * through the 32-entry table for 0x80..0x9F and unchanged elsewhere, and appends it as UTF-8.
 * Encoding walks the UTF-8 text one code point at a time and looks each one up in the other
 * direction. The whole conversion fails on the first code point it cannot read or place.
 */
#include "windows1252.h"

#include <array>
#include <cstdint>

namespace kal {
namespace {

// Code points of bytes 0x80..0x9F; unassigned bytes keep their own value.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t decodeByte(unsigned char b)
{
    if (b >= 0x80 && b <= 0x9F)
        return kHigh[b - 0x80];
    return b;
}

void appendUtf8(std::string& out, char32_t cp)
{
    // Only the one- to three-byte forms are written; every table entry is below 0x10000, so
    // decodeByte never needs more.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<unsigned char> encodeCodePoint(char32_t cp)
{
    // Bytes 0xA0..0xFF share their value with the code point, so only 0x80..0x9F need the table
    // search; C1 code points that are not in the table have no byte.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<unsigned char>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// Next code point of a UTF-8 string; empty on a malformed sequence.
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    // i + extra is the index of the last continuation byte, so it must lie inside s; a sequence
    // cut off at the end counts as malformed.
    if (i + extra >= s.size())
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms (such as C0 80 for 0), values beyond U+10FFFF and surrogates are refused; i
    // moves on only after a good sequence.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += extra + 1;
    return cp;
}

} // namespace

std::string cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    // Each byte becomes at most three UTF-8 bytes; twice the size is only a starting reservation.
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        appendUtf8(out, decodeByte(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> utf8ToCp1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto cp = nextCodePoint(utf8, i);
        if (!cp)
            return std::nullopt;
        auto b = encodeCodePoint(*cp);
        if (!b)
            return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

} // namespace kal
