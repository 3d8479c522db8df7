#pragma once
// Texts are UTF-8 inside the program; they become UTF-16 only at a platform call.
#include <string>
#include <string_view>

namespace tavrin {

// Malformed UTF-8 becomes U+FFFD, one per bad byte.
std::u16string toUtf16(std::string_view utf8);

}  // namespace tavrin
