// The key and tempo fields of MP4, ASF and Xiph comments.
#include <cstdlib>

#include "tools/tag_families.h"

namespace tavrin {

using namespace TagLib;

TagFields mp4Fields(const MP4::Tag* t) {
  TagFields f;
  if (t == nullptr) return f;
  if (t->contains(kMp4Key) && !t->item(kMp4Key).toStringList().isEmpty()) {
    f.key = utf8(t->item(kMp4Key).toStringList().front());
  }
  // A tempo of 0 counts as absent, so the field stays empty.
  if (t->contains("tmpo") && t->item("tmpo").toInt() > 0)
    f.bpm = std::to_string(t->item("tmpo").toInt());
  return f;
}

// False only when there is no tag to write to; an empty field leaves its item as it is.
bool setMp4Fields(MP4::Tag* t, const TagFields& f) {
  if (t == nullptr) return false;
  if (!f.key.empty()) t->setItem(kMp4Key, MP4::Item(StringList(String(f.key, String::UTF8))));
  // atoi() stops at the first character that is no digit, "127.8" giving 127, so any rounding has
  // to be done in the text passed in.
  if (!f.bpm.empty()) t->setItem("tmpo", MP4::Item(std::atoi(f.bpm.c_str())));
  return true;
}

TagFields asfFields(const ASF::Tag* t) {
  TagFields f;
  if (t == nullptr) return f;
  if (t->contains("WM/InitialKey")) f.key = utf8(t->attribute("WM/InitialKey").front().toString());
  if (t->contains("WM/BeatsPerMinute"))
    f.bpm = utf8(t->attribute("WM/BeatsPerMinute").front().toString());
  return f;
}

bool setAsfFields(ASF::Tag* t, const TagFields& f) {
  if (t == nullptr) return false;
  // Setting an attribute replaces the values it had, so a single one remains under the name.
  if (!f.key.empty()) t->setAttribute("WM/InitialKey", ASF::Attribute(String(f.key, String::UTF8)));
  if (!f.bpm.empty())
    t->setAttribute("WM/BeatsPerMinute", ASF::Attribute(String(f.bpm, String::UTF8)));
  return true;
}

namespace {

// Of a repeated field only the first value is read. The map holds its names in upper case, so
// `name` must be given that way.
std::string xiphText(const Ogg::XiphComment* x, const char* name) {
  const Ogg::FieldListMap& m = x->fieldListMap();
  const auto it = m.find(name);
  return it == m.end() || it->second.isEmpty() ? "" : utf8(it->second.front());
}

}  // namespace

TagFields xiphFields(const Ogg::XiphComment* x) {
  return {xiphText(x, "INITIALKEY"), xiphText(x, "BPM")};
}

void setXiphFields(Ogg::XiphComment* x, const TagFields& f) {
  // The last argument drops the values already under the name: two BPM entries become one.
  if (!f.key.empty()) x->addField("INITIALKEY", String(f.key, String::UTF8), true);
  if (!f.bpm.empty()) x->addField("BPM", String(f.bpm, String::UTF8), true);
}

}  // namespace tavrin
