#pragma once
// The capture side's error value, in Tavrin's own words: each platform fills it
// at its own edge.
#include <cstdint>
#include <string>
#include <utility>

namespace tavrin {

// The failed step in the user's words and, as a rule, the platform's code for
// the failure. A platform that names its failures in words (the Linux sound
// server) also gives that text. A refused format is no failed step: its error
// says what the format is ("Unsupported sample format: 8-bit PCM") and carries
// the platform's code of the format.
struct CaptureError {
  std::string step;
  std::uint32_t code = 0;
  std::string detail;    // the platform's own words for the failure, or empty
  bool refused = false;  // a refused format: `step` is the whole text

  CaptureError() = default;
  CaptureError(std::string step_, std::uint32_t code_, std::string detail_ = {})
      : step(std::move(step_)), code(code_), detail(std::move(detail_)) {}

  // The error of a format the session cannot convert: `text` says what is
  // wrong with it, `code` is the platform's code of the format.
  static CaptureError refusal(std::string text, std::uint32_t code) {
    CaptureError e(std::move(text), code);
    e.refused = true;
    return e;
  }

  // step + " failed (0x" + eight upper-case hex digits + ")"; with a detail,
  // step + " failed (" + detail + ")"; for a refused format, step alone.
  std::string message() const;
  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// Exactly eight upper-case hexadecimal digits, leading zeros kept.
std::string hex32(std::uint32_t v);

}  // namespace tavrin
