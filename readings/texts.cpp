#include "readings/texts.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace tavrin {

namespace {

// Fixed-point text of x with the given number of decimals, correctly rounded.
// std::to_chars rather than printf: MinGW's printf rounds differently.
std::string fixed(double x, int decimals) {
  char buf[400];  // the longest finite double in fixed notation fits
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  if (r.ec != std::errc{}) return {};
  return std::string(buf, r.ptr);
}

// "+23" / "-77": the hyphen-minus, and zero gets a minus like any non-positive.
std::string signedCents(std::int64_t v) {
  std::string s = v > 0 ? "+" : "-";
  s += itoa(v > 0 ? v : -v);
  return s;
}

}  // namespace

std::string keyShort(std::int64_t tonic, bool minor) {
  std::string s = noteNames[static_cast<std::size_t>(tonic)];
  if (minor) s += "m";
  return s;
}

std::string keyLong(std::int64_t tonic, bool minor) {
  return std::string(noteNames[static_cast<std::size_t>(tonic)]) + (minor ? " minor" : " major");
}

std::string itoa(std::int64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::string camelot(std::int64_t tonic, bool minor) {
  const std::int64_t p =
      minor ? (tonic + 3) % 12 : tonic;  // a minor key sits with its relative major
  const std::int64_t n = ((7 * p + 7) % 12) + 1;
  return itoa(n) + (minor ? "A" : "B");
}

std::string tuningLabel(std::int64_t cents, const std::optional<KeyResult>& key) {
  if (cents >= -4 && cents <= 4) return "in tune with A=440";
  if (!key) return cents < 0 ? itoa(-cents) + " cents flat" : itoa(cents) + " cents sharp";
  // Relate the offset to the tonic and to the neighbouring semitone it leans toward.
  const std::int64_t neighbour = cents > 0 ? key->Tonic + 1 : key->Tonic - 1;
  const std::int64_t rest = cents > 0 ? cents - 100 : cents + 100;
  const std::int64_t n2 = ((neighbour % 12) + 12) % 12;
  return keyShort(key->Tonic, key->Minor) + " " + signedCents(cents) +
         "\u00A2  =  " + keyShort(n2, key->Minor) + " " + signedCents(rest) + "\u00A2";
}

std::string bpmString(double bpm) {
  const double r = std::round(bpm);
  return fixed(bpm, std::fabs(bpm - r) < 0.05 ? 0 : 1);
}

std::string ftoa1(double x) {
  // Rounds x × 10 half away from zero, so 0.25 reads "0.3" where printf says "0.2".
  if (x < 0) {  // no caller passes one; keep the sign unless the text reads zero
    const std::string t = ftoa1(-x);
    return t == "0.0" ? t : std::string("-").append(t);
  }
  const double m = std::round(x * 10);
  if (!(m < 9.2e18)) return fixed(m / 10, 1);  // beyond a 64-bit whole number (or not a number)
  const auto mi = static_cast<std::int64_t>(m);
  return itoa(mi / 10) + "." + itoa(mi % 10);
}

}  // namespace tavrin
