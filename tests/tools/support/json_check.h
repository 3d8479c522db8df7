#pragma once
// A small strict JSON reader for checking the analyser's output: the grammar of
// RFC 8259, nothing lenient. Enough to test field names, types and values.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<Json> arr;
  std::vector<std::pair<std::string, Json>> obj;  // in the order written

  bool isNull() const { return kind == Kind::Null; }
  // The member `key` of an object; nullptr when absent or not an object.
  const Json* get(const std::string& key) const;
  std::vector<std::string> keys() const;
};

// Parses one complete JSON text; nothing on a syntax error (with `error` set).
std::optional<Json> parseJson(const std::string& text, std::string* error = nullptr);

}  // namespace tavrin::testing
