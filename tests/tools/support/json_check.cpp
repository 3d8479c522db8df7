/*
 * Parses JSON text into a Json tree by recursive descent and offers lookups on the result.
 * parseJson runs one Parser over the text; value() looks at the next character, calls the reader
 * for that kind and calls itself for array elements and object members. The readers share one
 * cursor and one error text: each returns false on failure, and the callers pass that straight up,
 * so parsing ends at the first error. A Json target must be freshly constructed, since the readers
 * fill it without clearing it.
 */
#include "tools/support/json_check.h"

#include <cctype>
#include <cstdlib>

namespace tavrin::testing {

namespace {

// Holds the text by reference, so the string must outlive the parser. The cursor `i` moves forward
// only and is a byte offset, which is also what error messages report.
struct Parser {
  const std::string& s;
  std::size_t i = 0;
  std::string err;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Keeps only the first message and returns false, so a caller can write `return fail(...)`. For
  // "[1,]" the result is "bad number at 3", the offset of the bracket.
  bool fail(const std::string& what) {
    if (err.empty()) err = what + " at " + std::to_string(i);
    return false;
  }
  bool lit(const char* w) {
    std::string t(w);
    // Near the end of the text compare() sees a shorter piece, so "nul" is a mismatch and not a
    // read past the end.
    if (s.compare(i, t.size(), t) != 0) return fail("expected " + t);
    i += t.size();
    return true;
  }
  bool hex4(unsigned& v) {
    // Checked once up front, so the loop can index four characters without testing the end again.
    if (i + 4 > s.size()) return fail("short \\u escape");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      // Makes room for the next four bits, first digit highest: "00e9" ends as 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return fail("bad hex digit");
    }
    return true;
  }
  // Appends the code point in the shortest UTF-8 form for its range. 0xE9 takes two bytes: 0xC0 |
  // 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  static void utf8(std::string& o, unsigned cp) {
    if (cp < 0x80) {
      o += static_cast<char>(cp);
    } else if (cp < 0x800) {
      o += static_cast<char>(0xC0 | (cp >> 6));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      o += static_cast<char>(0xE0 | (cp >> 12));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      o += static_cast<char>(0xF0 | (cp >> 18));
      o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Starts on the opening quote and ends just past the closing one. Decoded text is appended to
  // `o`, so callers pass an empty string.
  bool string(std::string& o) {
    if (i >= s.size() || s[i] != '"') return fail("expected string");
    ++i;
    while (i < s.size() && s[i] != '"') {
      // Unsigned, because where char is signed the bytes of UTF-8 text would be negative and fail
      // the control character test below.
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20) return fail("raw control character in string");
      if (c != '\\') {
        o += static_cast<char>(c);
        ++i;
        continue;
      }
      if (++i >= s.size()) return fail("cut escape");
      char e = s[i++];
      switch (e) {
        case '"':
          o += '"';
          break;
        case '\\':
          o += '\\';
          break;
        case '/':
          o += '/';
          break;
        case 'b':
          o += '\b';
          break;
        case 'f':
          o += '\f';
          break;
        case 'n':
          o += '\n';
          break;
        case 'r':
          o += '\r';
          break;
        case 't':
          o += '\t';
          break;
        case 'u': {
          unsigned v = 0;
          if (!hex4(v)) return false;
          utf8(o, v);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    if (i >= s.size()) return fail("unterminated string");
    ++i;
    return true;
  }
  // Walks the JSON number grammar by hand before converting, because strtod alone would also take
  // forms such as "inf", hex or a leading plus sign.
  bool number(double& v) {
    const std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    // A leading zero ends the integer part, so "01" stops after the 0 and the caller then rejects
    // the leftover 1.
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    } else {
      return fail("bad number");
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
        return fail("bad fraction");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
        return fail("bad exponent");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    v = std::strtod(s.substr(start, i - start).c_str(), nullptr);
    return true;
  }
  // Skips leading white space but not trailing, which the caller does before looking for a comma,
  // a bracket or the end.
  bool value(Json& v) {
    ws();
    if (i >= s.size()) return fail("expected value");
    char c = s[i];
    if (c == 'n') {
      v.kind = Json::Kind::Null;
      return lit("null");
    }
    if (c == 't') {
      v.kind = Json::Kind::Bool;
      v.b = true;
      return lit("true");
    }
    if (c == 'f') {
      // `b` is left at its default of false, one reason `v` must be new.
      v.kind = Json::Kind::Bool;
      return lit("false");
    }
    if (c == '"') {
      v.kind = Json::Kind::String;
      return string(v.str);
    }
    if (c == '[') {
      v.kind = Json::Kind::Array;
      ++i;
      ws();
      // The empty array is settled before the loop; inside it a value must follow each comma, so a
      // trailing comma is an error.
      if (i < s.size() && s[i] == ']') return ++i, true;
      for (;;) {
        v.arr.emplace_back();
        if (!value(v.arr.back())) return false;
        ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') return ++i, true;
        return fail("expected , or ]");
      }
    }
    if (c == '{') {
      v.kind = Json::Kind::Object;
      ++i;
      ws();
      if (i < s.size() && s[i] == '}') return ++i, true;
      for (;;) {
        ws();
        std::string k;
        if (!string(k)) return false;
        // Works only because `kind` was set to Object above: get() returns nullptr for other
        // kinds, and duplicates would slip through.
        if (v.get(k) != nullptr) return fail("duplicate key " + k);
        ws();
        if (i >= s.size() || s[i] != ':') return fail("expected :");
        ++i;
        Json m;
        if (!value(m)) return false;
        v.obj.emplace_back(k, std::move(m));
        ws();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '}') return ++i, true;
        return fail("expected , or }");
      }
    }
    // Any other first character lands here, so a stray symbol is reported as "bad number".
    v.kind = Json::Kind::Number;
    return number(v.num);
  }
};

}  // namespace

// The pointer refers into `obj` and is good only while this Json lives and its members are not
// changed.
const Json* Json::get(const std::string& key) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& [k, v] : obj) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Keys come in the order written; for anything but a parsed object the list is empty.
std::vector<std::string> Json::keys() const {
  std::vector<std::string> k;
  for (const auto& m : obj) k.push_back(m.first);
  return k;
}

std::optional<Json> parseJson(const std::string& text, std::string* error) {
  Parser p{text, 0, {}};
  Json v;
  bool ok = p.value(v);
  if (ok) {
    p.ws();
    // value() stops after one complete value, so the rest must be white space: "{} x" fails with
    // "trailing text at 3".
    if (p.i != text.size()) ok = p.fail("trailing text");
  }
  if (!ok) {
    // `error` is written only on failure; on success the caller's string keeps its old content.
    if (error) *error = p.err;
    return std::nullopt;
  }
  return v;
}

}  // namespace tavrin::testing
