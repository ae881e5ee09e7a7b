// Conversions between the library's UTF-8 texts and its UTF-16 strings; bad input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vimbrel {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace vimbrel
