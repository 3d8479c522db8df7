#pragma once
// The words and numbers the window shows for key, tempo and tuning. Pure
// functions; every text is UTF-8.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/analyzer.h"

namespace tavrin {

// Sharps and flats mixed as DJs read them.
inline constexpr std::array<const char*, 12> noteNames = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                          "F#", "G",  "Ab", "A",  "Bb", "B"};

std::string keyShort(std::int64_t tonic, bool minor);  // "Am", "F#m", "Eb"
std::string keyLong(std::int64_t tonic, bool minor);   // "A minor", "Eb major"
std::string itoa(std::int64_t n);
std::string camelot(std::int64_t tonic, bool minor);  // "8A", "8B"
std::string tuningLabel(std::int64_t cents, const std::optional<KeyResult>& key);
std::string bpmString(double bpm);  // "128", "127.7"
std::string ftoa1(double x);        // one decimal, halves away from zero

}  // namespace tavrin
