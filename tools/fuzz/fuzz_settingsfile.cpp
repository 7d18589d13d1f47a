// Arbitrary bytes as a settings file: decoding never reads outside the input,
// integers are the little-endian words at their record offsets, and
// re-encoding what was decoded either fails with a reason or gives an image
// that decodes to the same record and re-encodes to the same bytes.
#include "settingsfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    __builtin_printf("fuzz_settingsfile: %s\n", what);
    std::abort();
}

int16_t wordAt(const std::string& bytes, std::size_t off)
{
    const unsigned lo = off < bytes.size() ? static_cast<unsigned char>(bytes[off]) : 0;
    const unsigned hi = off + 1 < bytes.size() ? static_cast<unsigned char>(bytes[off + 1]) : 0;
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

bool validUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + extra >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Exact-size copy so that any read past the end is caught by ASan.
    char* exact = static_cast<char*>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(exact, data, size);
    const std::string bytes(exact, size);
    std::free(exact);

    const SettingsRecord rec = settingsfile::decode(bytes);

    // Spot-check the integer records against the layout, independently of the reader.
    struct {
        int record;
        int16_t value;
    } const ints[] = {
        {1, rec.intNetz_verz}, {2, rec.intBatt_verz}, {9, rec.intCom},      {13, rec.intNetz_Datei},
        {14, rec.intStart_Netz_Prg}, {19, rec.intStart_Batt_Prg}, {23, rec.intShut_Puls}, {24, rec.intBetrieb},
    };
    for (const auto& i : ints)
        if (i.value != wordAt(bytes, static_cast<std::size_t>(i.record - 1) * settingsfile::kRecordSize))
            fail("integer record differs from the little-endian word at its offset");

    for (const std::string* s : {&rec.strNetz_Path, &rec.strNetz_File, &rec.strBatt_Path, &rec.strBatt_File}) {
        if (!validUtf8(*s))
            fail("decoded string is not valid UTF-8");
        // Each Windows-1252 byte becomes at most 3 UTF-8 bytes.
        if (s->size() > 3u * settingsfile::kMaxStringBytes)
            fail("decoded string longer than a record can hold");
    }

    std::string image;
    const settingsfile::SaveResult enc = settingsfile::encode(rec, image);
    if (!enc.ok()) {
        if (enc.error.empty() || enc.record < 1 || enc.record > settingsfile::kRecordCount || enc.fieldName.empty())
            fail("encode failed without saying which record and why");
        return 0;
    }
    if (image.size() != static_cast<std::size_t>(settingsfile::kRecordCount * settingsfile::kRecordSize))
        fail("encoded image is not 24 records of 128 bytes");
    for (int n : {11, 12, 15, 16}) {
        const auto len = static_cast<uint16_t>(wordAt(image, static_cast<std::size_t>(n - 1) * 128));
        if (len > settingsfile::kMaxStringBytes)
            fail("encoded string length above 126");
        const std::size_t end = static_cast<std::size_t>(n - 1) * 128 + 2 + len;
        for (std::size_t p = end; p < static_cast<std::size_t>(n) * 128; ++p)
            if (image[p] != '\0')
                fail("record padding is not zero");
    }

    const SettingsRecord again = settingsfile::decode(image);
    if (!(again == rec))
        fail("decode(encode(decode(bytes))) differs from decode(bytes)");
    std::string image2;
    if (!settingsfile::encode(again, image2).ok() || image2 != image)
        fail("re-encoding is not stable");
    return 0;
}
