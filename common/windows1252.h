#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kal {

// Windows-1252 bytes to UTF-8. The five bytes that code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, so
// every byte string reads and writes back unchanged.
std::string cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252 bytes; empty optional when a character has no byte in
// that code page or the input is not valid UTF-8.
std::optional<std::string> utf8ToCp1252(std::string_view utf8);

} // namespace kal
