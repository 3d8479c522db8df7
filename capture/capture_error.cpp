/*
 * Words a capture failure for the user, with the code in hex when there is no detail.
 */
#include "capture/capture_error.h"

namespace tavrin {

std::string hex32(std::uint32_t v) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s(8, '0');
  // Fills from the right, lowest four bits first: 0x1F gives 0000001F.
  for (int i = 7; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = digits[v & 0xFu];
    v >>= 4;
  }
  return s;
}

std::string CaptureError::message() const {
  if (refused) return step;
  if (!detail.empty()) return step + " failed (" + detail + ")";
  return step + " failed (0x" + hex32(code) + ")";
}

}  // namespace tavrin
