#pragma once
// One audio file's tags through TagLib, over a descriptor of ours (TagLib never
// gets a name it could open for writing by itself): the file's format told by
// its first bytes, its key and tempo fields read and set in the format's tag
// family (tag_families.h), and what else it holds, for the check that nothing
// else changed.
#include <memory>
#include <string>

#include "tools/tags.h"

namespace TagLib {
class File;
namespace Ogg {
class XiphComment;
}
}  // namespace TagLib

namespace tavrin {

// TagLib may print warnings about odd files; one line per file is ours to say.
void silenceTagLib();

enum class TagFormat {
  Unknown,
  Mpeg,
  Adts,
  Wav,
  Aiff,
  Flac,
  OggVorbis,
  OggOpus,
  OggFlac,
  OtherOgg,
  Mp4,
  Asf
};

// Tells the format by the file's first bytes (an ID3v2 tag in front is looked past).
TagFormat sniff(int fd);
// Why a format takes no tags here.
std::string unsupportedReason(TagFormat f);

class FdStream;

class TagFile {
 public:
  TagFile(int fd, TagFormat format, bool readOnly);
  ~TagFile();
  TagFile(const TagFile&) = delete;
  TagFile& operator=(const TagFile&) = delete;

  bool valid() const;
  // The first failed write into the file (errno), 0 when none failed.
  int writeError() const;
  TagFields fields() const;
  // The texts the wanted readings take in this format: tempo as a whole number
  // where the field is defined so (TBPM, tmpo), with its decimal elsewhere.
  TagFields textsFor(const TagWrite& w) const;
  // Sets the non-empty fields of `f` and saves. Returns false when TagLib fails.
  bool setAndSave(const TagFields& f);
  // Everything else the tags hold, for the check that nothing else changed.
  // (Our own fields are left out, under any of the names TagLib gives them.)
  std::string others() const;
  // The audio the container describes, for the check that it did not change.
  std::string audioShape() const;

 private:
  TagLib::Ogg::XiphComment* xiph(bool create) const;

  TagFormat format_;
  std::unique_ptr<FdStream> stream_;
  std::unique_ptr<TagLib::File> file_;
};

}  // namespace tavrin
