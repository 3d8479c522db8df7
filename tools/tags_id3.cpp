// ID3v2's TKEY and TBPM text frames.
#include <taglib/textidentificationframe.h>

#include "tools/tag_families.h"

namespace tavrin {

using namespace TagLib;

namespace {

std::string id3Text(const ID3v2::Tag* t, const char* id) {
  const ID3v2::FrameList l = t->frameList(ByteVector(id));
  return l.isEmpty() ? "" : utf8(l.front()->toString());
}

// Leaves exactly one text frame under the id: the first one found takes the new text, and a new
// frame is made when there is none.
void setId3Text(ID3v2::Tag* t, const char* id, const std::string& v) {
  // A copy of the list, since removeFrame() below changes the tag's own.
  const ID3v2::FrameList l = t->frameList(ByteVector(id));
  ID3v2::TextIdentificationFrame* keep = nullptr;
  for (ID3v2::Frame* f : l) {
    auto* text = dynamic_cast<ID3v2::TextIdentificationFrame*>(f);
    if (keep == nullptr && text != nullptr) {
      keep = text;
    } else {
      t->removeFrame(f, true);  // a second copy would contradict the first
    }
  }
  if (keep == nullptr) {
    // The tag owns the frame once it is added, so it is not deleted here.
    keep = new ID3v2::TextIdentificationFrame(ByteVector(id), String::Latin1);
    t->addFrame(keep);
  }
  keep->setText(String(v, String::UTF8));
}

}  // namespace

std::string utf8(const String& s) {
  return s.to8Bit(true);
}

// ID3v2.4 only where the file already had a 2.4 tag; a new tag, or one of another version, gives
// 2.3. With `had` false the tag is not looked at.
ID3v2::Version id3Version(bool had, const ID3v2::Tag* t) {
  return had && t->header()->majorVersion() == 4 ? ID3v2::v4 : ID3v2::v3;
}

TagFields id3Fields(const ID3v2::Tag* t) {
  return {id3Text(t, "TKEY"), id3Text(t, "TBPM")};
}

void setId3Fields(ID3v2::Tag* t, const TagFields& f) {
  if (!f.key.empty()) setId3Text(t, "TKEY", f.key);
  if (!f.bpm.empty()) setId3Text(t, "TBPM", f.bpm);
}

}  // namespace tavrin
