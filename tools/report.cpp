/*
 * Turns the results of a file analysis into single output lines, in two parallel forms: text for
 * people and JSON for scripts. The line builders put together fragments from small helpers for
 * key, tempo, tuning, damage and tags; a reading that is absent becomes a phrase in text and null
 * in JSON. File names may hold arbitrary bytes, so text lines pass them through shownName and JSON
 * lines through jsonString, and both rely on utf8Length to tell valid sequences from stray bytes.
 * The functions keep no state between calls and return their strings without a line end, which is
 * left to the caller.
 */
#include "tools/report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "readings/texts.h"

namespace tavrin {

namespace {

std::string fixed2(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

std::string keyText(const KeyResult& k) {
  return keyShort(k.Tonic, k.Minor) + " " + camelot(k.Tonic, k.Minor) + " (alt " +
         keyShort(k.AltTonic, k.AltMinor) + " " + camelot(k.AltTonic, k.AltMinor) + "), conf " +
         fixed2(k.Conf);
}

std::string bpmText(const BPMResult& b) {
  return bpmString(b.Value) + " BPM " + (b.Stable ? "stable" : "settling") + ", conf " +
         fixed2(b.Conf);
}

std::string tuningText(const Tuning& t) {
  return "A = " + ftoa1(tuningHz(t.cents)) + " Hz, " + centsText(t.cents) + ", conf " +
         fixed2(t.conf);
}

std::string jsonBool(bool b) {
  return b ? "true" : "false";
}

std::string jsonKey(const std::optional<KeyResult>& k) {
  if (!k) return "null";
  return "{\"tonic\":" + std::to_string(k->Tonic) + ",\"minor\":" + jsonBool(k->Minor) +
         ",\"name\":" + jsonString(keyShort(k->Tonic, k->Minor)) +
         ",\"camelot\":" + jsonString(camelot(k->Tonic, k->Minor)) +
         ",\"alt\":{\"tonic\":" + std::to_string(k->AltTonic) +
         ",\"minor\":" + jsonBool(k->AltMinor) +
         ",\"name\":" + jsonString(keyShort(k->AltTonic, k->AltMinor)) +
         ",\"camelot\":" + jsonString(camelot(k->AltTonic, k->AltMinor)) +
         "},\"conf\":" + jsonNumber(k->Conf) + "}";
}

// The tempo goes out twice: "value" at full precision for calculation, "text" as bpmString shows
// it in the text lines.
std::string jsonBpm(const std::optional<BPMResult>& b) {
  if (!b) return "null";
  return "{\"value\":" + jsonNumber(b->Value) + ",\"text\":" + jsonString(bpmString(b->Value)) +
         ",\"stable\":" + jsonBool(b->Stable) + ",\"conf\":" + jsonNumber(b->Conf) + "}";
}

std::string jsonTuning(const std::optional<Tuning>& t) {
  if (!t) return "null";
  return "{\"cents\":" + jsonNumber(t->cents) + ",\"hz\":" + jsonNumber(tuningHz(t->cents)) +
         ",\"conf\":" + jsonNumber(t->conf) + "}";
}

std::string jsonDamage(const FileReport& r) {
  if (!r.damaged) return "null";
  const DecodeTrouble& t = r.trouble;
  // An announced length of zero or less means none is known, so it becomes null and not a number a
  // script might compare with heardSeconds.
  return "{\"heardSeconds\":" + jsonNumber(r.seconds) + ",\"announcedSeconds\":" +
         (r.announcedSeconds > 0 ? jsonNumber(r.announcedSeconds) : "null") +
         ",\"badPackets\":" + std::to_string(t.badPackets) +
         ",\"errors\":" + std::to_string(t.errors) +
         ",\"stoppedEarly\":" + jsonBool(t.stoppedEarly) +
         ",\"message\":" + (t.firstMessage.empty() ? "null" : jsonString(t.firstMessage)) + "}";
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  // Bytes are read as unsigned: where plain char is signed, 0xC2 would be negative and fail the
  // range tests below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  // Control characters also count as valid here with length 1, so callers must test for them
  // separately.
  if (c < 0x80) return 1;
  // The range starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is refused before the loop below could read past
  // it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 88 92 gives 0x2, then 0x88, then 0x2212, the minus
    // sign that centsText uses.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
      cp > 0x10FFFF) {
    // For example, E0 80 AF decodes to 0x2F, which needs one byte, not three, and ED A0 80 decodes
    // to the surrogate 0xD800.
    return 0;
  }
  return n;
}

std::string jsonOptText(const std::string& s) {
  return s.empty() ? "null" : jsonString(s);
}

std::string jsonTags(const FileReport& r) {
  if (!r.tags) return "null";
  const TagWriteResult& t = *r.tags;
  // "written" is true only when the file was changed without an error. Tags that already held the
  // right values give false with a null error, while "key" and "bpm" still state those values.
  return "{\"written\":" + jsonBool(t.error.empty() && t.changed) +
         ",\"key\":" + jsonOptText(t.written.key) + ",\"bpm\":" + jsonOptText(t.written.bpm) +
         ",\"error\":" + jsonOptText(t.error) + "}";
}

}  // namespace

std::string tagsText(const FileReport& r) {
  if (!r.tags) return "";
  const TagWriteResult& t = *r.tags;
  // An error comes first, as it outweighs whatever values were meant to be written; the test for
  // empty values must precede the "tags already say" wording, which would otherwise list "none"
  // twice.
  if (!t.error.empty()) return "tags not written";
  if (t.written.key.empty() && t.written.bpm.empty()) return "tags: nothing to write";
  std::string s = t.changed ? "tags written: " : "tags already say: ";
  s += "key " + (t.written.key.empty() ? std::string("none") : shownName(t.written.key));
  s += ", BPM " + (t.written.bpm.empty() ? std::string("none") : shownName(t.written.bpm));
  return s;
}

double tuningHz(double cents) {
  // An octave is 1200 cents, so 0 gives 440 Hz and +5.2 gives about 441.32 Hz.
  return 440.0 * std::pow(2.0, cents / 1200.0);
}

std::string centsText(double cents) {
  // Rounding to tenths before looking at the sign makes -0.04 read "in tune" and not a signed
  // zero.
  const double c = std::round(cents * 10) / 10;
  if (c == 0) return "in tune";
  // The minus sign is added here as U+2212, so ftoa1 gets the positive amount.
  if (c < 0) return "\u2212" + ftoa1(-c) + " cents";
  return "+" + ftoa1(c) + " cents";
}

std::string jsonNumber(double x) {
  // JSON has no notation for NaN or infinities.
  if (!std::isfinite(x)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  // to_chars writes no terminating zero, so the text's end is taken from res.ptr. Its output also
  // ignores the locale, so the decimal separator stays a point, as JSON demands.
  return std::string(buf, res.ptr);
}

std::string jsonString(const std::string& s) {
  std::string o = "\"";
  // The step depends on the unit found, so each branch must advance i itself. The tests for quotes
  // and control characters must come before utf8Length, which would accept those bytes as ordinary
  // text.
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
      ++i;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // C1 controls (U+0080 … U+009F): valid text, but some terminals act on them.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
      o += buf;
      i += 2;
    } else if (std::size_t n = utf8Length(s, i); n > 0) {
      o.append(s, i, n);
      i += n;
    } else {
      // Only one byte is consumed, so reading can pick up again at the next valid character. A
      // string ending in the cut sequence E2 88 gets two replacement characters.
      o += "\\ufffd";
      ++i;
    }
  }
  return o + "\"";
}

std::string shownName(const std::string& name) {
  // Bytes to escape: C0 controls, DEL, C1 controls (UTF-8 C2 80 … C2 9F) and
  // anything that is not well-formed UTF-8. Each unit is one char or one
  // multi-byte sequence; `bad` marks those shown as $'…' escapes.
  struct Unit {
    std::size_t at, len;
    bool bad;
  };
  std::vector<Unit> units;
  bool anyBad = false;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t n = utf8Length(name, i);
    // The n == 2 test guarantees that name[i + 1] exists and is a continuation byte, so only its
    // upper bound is left to check.
    bool bad = n == 0 || c < 0x20 || c == 0x7f ||
               (c == 0xC2 && n == 2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F);
    // A malformed byte becomes a unit of its own; with length 0 the loop would never move on.
    if (n == 0) n = 1;
    units.push_back({i, n, bad});
    anyBad = anyBad || bad;
    i += n;
  }
  // Spaces and apostrophes alone do not cause quoting: it's.wav comes back as it is.
  if (!anyBad) return name;

  std::string o;
  bool quoted = false;    // inside '…'
  bool escaping = false;  // inside $'…'
  // At most one of quoted and escaping is true at a time, and each change of state closes the open
  // quote first. For a, newline, b the output grows as 'a then '$'\n then ''b and a last quote,
  // giving 'a'$'\n''b'.
  for (const Unit& u : units) {
    if (u.bad) {
      if (quoted) o += '\'';
      quoted = false;
      if (!escaping) o += "$'";
      escaping = true;
      for (std::size_t k = 0; k < u.len; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[u.at + k]);
        switch (c) {
          case '\a':
            o += "\\a";
            break;
          case '\b':
            o += "\\b";
            break;
          case '\t':
            o += "\\t";
            break;
          case '\n':
            o += "\\n";
            break;
          case '\v':
            o += "\\v";
            break;
          case '\f':
            o += "\\f";
            break;
          case '\r':
            o += "\\r";
            break;
          default: {
            char buf[8];
            // Bytes without a short escape are written in octal, one by one: ESC becomes \033, and
            // C2 85 becomes \302\205.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            o += buf;
          }
        }
      }
      continue;
    }
    if (escaping) o += '\'';
    escaping = false;
    // An apostrophe cannot stand inside '…', so it is written as \' between quoted parts: it's
    // followed by a newline becomes 'it'\''s'$'\n'.
    if (name[u.at] == '\'') {
      if (quoted) o += '\'';
      quoted = false;
      o += "\\'";
      continue;
    }
    if (!quoted) o += '\'';
    quoted = true;
    o.append(name, u.at, u.len);
  }
  if (quoted || escaping) o += '\'';
  return o;
}

std::string damageText(const FileReport& r) {
  if (!r.damaged) return "";
  char buf[96];
  if (r.announcedSeconds > 0) {
    std::snprintf(buf, sizeof buf, "damaged: heard %.2f of %.2f s", r.seconds, r.announcedSeconds);
  } else {
    std::snprintf(buf, sizeof buf, "damaged: heard %.2f s", r.seconds);
  }
  std::string s = buf;
  const DecodeTrouble& t = r.trouble;
  if (t.badPackets > 0)
    s += ", " + std::to_string(t.badPackets) + (t.badPackets == 1 ? " bad packet" : " bad packets");
  if (t.errors > 0)
    s += ", " + std::to_string(t.errors) + (t.errors == 1 ? " decoding error" : " decoding errors");
  if (t.stoppedEarly) s += ", reading stopped early";
  if (!t.firstMessage.empty()) s += " (" + t.firstMessage + ")";
  return s;
}

std::string textLine(const FileReport& r) {
  const TimedReading& f = r.final;
  std::string s = shownName(r.file) + ": ";
  // Where a final reading is absent, the report's own wording (noKey, noBpm, noTuning) takes its
  // place; the overall part below uses fixed phrases. Unlike jsonLine, this function does not look
  // at r.error.
  s += f.key ? keyText(*f.key) : r.noKey;
  s += " | ";
  s += f.bpm ? bpmText(*f.bpm) : r.noBpm;
  s += " | ";
  s += f.tuning ? tuningText(*f.tuning) : r.noTuning;
  s += " | overall ";
  s += r.overallKey ? keyShort(r.overallKey->Tonic, r.overallKey->Minor) + " " +
                          camelot(r.overallKey->Tonic, r.overallKey->Minor)
                    : "no key";
  s += ", ";
  s += r.overallBpm ? bpmString(r.overallBpm->Value) + " BPM" : "no tempo";
  if (r.damaged) s += " | " + damageText(r);
  if (r.tags) s += " | " + tagsText(r);
  return s;
}

std::string textTimelineLine(const std::string& file, const TimedReading& e) {
  char t[64];
  std::snprintf(t, sizeof t, "%.2f", e.t);
  // The mark of a new piece replaces the readings: whatever key, tempo or tuning e holds is not
  // printed.
  if (e.newPiece > 0)
    return shownName(file) + " " + t + " s: new piece " + std::to_string(e.newPiece);
  return shownName(file) + " " + t + " s: " + (e.key ? keyText(*e.key) : "no key") + " | " +
         (e.bpm ? bpmText(*e.bpm) : "no tempo") + " | " +
         (e.tuning ? tuningText(*e.tuning) : "no tuning");
}

std::string jsonLine(const FileReport& r) {
  // A file with an error gets just these two fields, so scripts should test for "error" before
  // reading the others.
  if (!r.error.empty()) {
    return "{\"file\":" + jsonString(r.file) + ",\"error\":" + jsonString(r.error) + "}";
  }
  // "tags" is left out altogether when r.tags is unset, whereas absent readings and damage stay in
  // the line as null.
  return "{\"file\":" + jsonString(r.file) + ",\"sampleRate\":" + std::to_string(r.sampleRate) +
         ",\"channels\":" + std::to_string(r.channels) + ",\"seconds\":" + jsonNumber(r.seconds) +
         ",\"final\":{\"key\":" + jsonKey(r.final.key) + ",\"bpm\":" + jsonBpm(r.final.bpm) +
         ",\"tuning\":" + jsonTuning(r.final.tuning) +
         "},\"overall\":{\"key\":" + jsonKey(r.overallKey) + ",\"bpm\":" + jsonBpm(r.overallBpm) +
         "},\"damage\":" + jsonDamage(r) + (r.tags ? ",\"tags\":" + jsonTags(r) : "") + "}";
}

std::string jsonTimelineLine(const FileReport& r, const TimedReading& e) {
  if (e.newPiece > 0)
    return "{\"file\":" + jsonString(r.file) + ",\"t\":" + jsonNumber(e.t) +
           ",\"newPiece\":" + std::to_string(e.newPiece) + "}";
  // The damage comes from the report and not from the entry, so it shows what r holds at the time
  // of the call.
  return "{\"file\":" + jsonString(r.file) + ",\"t\":" + jsonNumber(e.t) +
         ",\"key\":" + jsonKey(e.key) + ",\"bpm\":" + jsonBpm(e.bpm) +
         ",\"tuning\":" + jsonTuning(e.tuning) + ",\"damage\":" + jsonDamage(r) + "}";
}

namespace {

// m:ss.s, or h:mm:ss.s from an hour on.
std::string clockText(double seconds) {
  // Rounding to whole tenths before splitting carries into the minutes: 59.96 s becomes 600 tenths
  // and reads 1:00.0, where rounding the seconds last would give 0:60.0.
  const auto tenths = static_cast<long long>(std::floor(seconds * 10.0 + 0.5));
  const long long h = tenths / 36000;
  // The remainder by 60 removes full hours: 3600 s is 36000 tenths, so h is 1, m is 0 and the text
  // is 1:00:00.0.
  const long long m = tenths / 600 % 60;
  const double sec = static_cast<double>(tenths % 600) / 10.0;
  char buf[64];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%04.1f", h, m, sec);
  else
    std::snprintf(buf, sizeof buf, "%lld:%04.1f", m, sec);
  return buf;
}

}  // namespace

std::string textTrackLine(const std::string& file, std::size_t number, const Piece& p) {
  return shownName(file) + " track " + std::to_string(number) + " at " + clockText(p.start) + ": " +
         (p.key ? keyShort(p.key->Tonic, p.key->Minor) + " " + camelot(p.key->Tonic, p.key->Minor)
                : "no key") +
         ", " + (p.bpm ? bpmString(p.bpm->Value) + " BPM" : "no tempo");
}

std::string jsonTrackLine(const std::string& file, std::size_t number, const Piece& p) {
  // The start stays in plain seconds, 62.5 where textTrackLine shows 1:02.5.
  return "{\"file\":" + jsonString(file) + ",\"track\":" + std::to_string(number) +
         ",\"start\":" + jsonNumber(p.start) + ",\"key\":" + jsonKey(p.key) +
         ",\"bpm\":" + jsonBpm(p.bpm) + "}";
}

}  // namespace tavrin
