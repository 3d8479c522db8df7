/*
 * Recognises a file's tag format from its bytes, then reads and writes its key and tempo tags with
 * TagLib through a descriptor. sniff picks the format, the TagFile constructor puts the matching
 * TagLib class on an FdStream, and the later methods cast file_ back by the same format_, so their
 * switches must agree with the constructor's. A format without a class leaves file_ null, so
 * valid() has to be checked before others() or audioShape(), which use it directly. The stream
 * keeps its first I/O error, which writeError() hands out after a save.
 */
#include "tools/tag_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "readings/texts.h"
#include "tools/tag_families.h"

namespace tavrin {

using namespace TagLib;

namespace {

// Swallows the debug messages that TagLib would otherwise print to stderr.
class QuietTagLib : public DebugListener {
 public:
  void printMessage(const String&) override {}
};

// The length is tested first, so memcmp never reads beyond the n bytes at p.
bool startsWith(const unsigned char* p, std::size_t n, std::size_t at, const char* magic,
                std::size_t len) {
  return at + len <= n && std::memcmp(p + at, magic, len) == 0;
}

bool contains(const unsigned char* p, std::size_t n, const char* magic, std::size_t len) {
  for (std::size_t i = 0; i + len <= n; ++i) {
    if (std::memcmp(p + i, magic, len) == 0) return true;
  }
  return false;
}

}  // namespace

void silenceTagLib() {
  // TagLib keeps the bare pointer, so the listener is static; call_once lets several threads call
  // this.
  static std::once_flag once;
  static QuietTagLib quiet;
  std::call_once(once, [] { setDebugListener(&quiet); });
}

TagFormat sniff(int fd) {
  unsigned char head[512];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  // The RIFF and FORM tests reach up to byte 11, so fewer than 12 bytes are not judged.
  if (n < 12) return TagFormat::Unknown;
  std::size_t len = static_cast<std::size_t>(n);
  if (startsWith(head, len, 0, "ID3", 3)) {
    // Syncsafe size, the 10-byte header, and a footer when flagged.
    const std::int64_t size = (std::int64_t{head[6] & 0x7f} << 21) |
                              (std::int64_t{head[7] & 0x7f} << 14) |
                              (std::int64_t{head[8] & 0x7f} << 7) | std::int64_t{head[9] & 0x7f};
    // Size bytes 0, 0, 2, 1 give 2 × 128 + 1 = 257, so what follows the tag starts at 267, or at
    // 277 with a footer.
    const std::int64_t after = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    unsigned char next[4];
    if (::pread(fd, next, 4, after) == 4 && std::memcmp(next, "fLaC", 4) == 0)
      return TagFormat::Flac;
    // The mask ignores the version and checksum bits and keeps the layer bits: FF F1 passes as
    // ADTS, while FF FB leaves F2 and falls through to Mpeg.
    if (::pread(fd, next, 2, after) == 2 && next[0] == 0xFF && (next[1] & 0xF6) == 0xF0)
      return TagFormat::Adts;
    return TagFormat::Mpeg;
  }
  if (startsWith(head, len, 0, "RIFF", 4) && startsWith(head, len, 8, "WAVE", 4))
    return TagFormat::Wav;
  if (startsWith(head, len, 0, "FORM", 4) &&
      (startsWith(head, len, 8, "AIFF", 4) || startsWith(head, len, 8, "AIFC", 4))) {
    return TagFormat::Aiff;
  }
  if (startsWith(head, len, 0, "fLaC", 4)) return TagFormat::Flac;
  // The codec's header follows an Ogg page header of varying length, so its magic is searched for
  // in the bytes read instead of at a fixed place.
  if (startsWith(head, len, 0, "OggS", 4)) {
    if (contains(head, len, "\x01vorbis", 7)) return TagFormat::OggVorbis;
    if (contains(head, len, "OpusHead", 8)) return TagFormat::OggOpus;
    // The literal is in two pieces because the F would otherwise be taken as another hex digit of
    // \x7f.
    if (contains(head, len,
                 "\x7f"
                 "FLAC",
                 5))
      return TagFormat::OggFlac;
    return TagFormat::OtherOgg;
  }
  // An MP4 box starts with its four-byte size, so the type is at offset 4.
  if (startsWith(head, len, 4, "ftyp", 4)) return TagFormat::Mp4;
  static const unsigned char asfGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (std::memcmp(head, asfGuid, 16) == 0) return TagFormat::Asf;
  // Eleven set bits are a weak sign, so this comes after the longer magics. FF FB has layer bits
  // 01 and is Mpeg.
  if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) {
    return (head[1] & 0x06) == 0 ? TagFormat::Adts : TagFormat::Mpeg;  // layer bits 00: AAC in ADTS
  }
  return TagFormat::Unknown;
}

std::string unsupportedReason(TagFormat f) {
  switch (f) {
    case TagFormat::Adts:
      return "raw AAC (ADTS) has no place for tags";
    case TagFormat::OtherOgg:
      return "TagLib cannot write tags to this kind of Ogg file";
    default:
      return "TagLib cannot write tags to this format";
  }
}

// ------------------------------------------------------------------ FdStream

// TagLib's view of a descriptor of ours, read and written at explicit offsets
// (the descriptor's own offset is never moved). TagLib's own file stream
// buffers its writes and drops their errors, so a full disk would only show as
// tags that do not read back; here the first failed write is kept, to be told.
class FdStream : public IOStream {
 public:
  // The descriptor is borrowed: it is never closed here and must stay open as long as the stream
  // is used.
  FdStream(int fd, bool readOnly) : fd_(fd), readOnly_(readOnly) {}

  int error() const { return error_; }

  FileName name() const override { return ""; }
  bool readOnly() const override { return readOnly_; }
  bool isOpen() const override { return fd_ >= 0; }

  ByteVector readBlock(unsigned long length) override {
    // The block is allocated at full length and then cut to what was read, so it comes back short,
    // or empty, at the end of the file.
    ByteVector v(static_cast<unsigned int>(length), '\0');
    const std::size_t got = readAt(v.data(), length, pos_);
    v.resize(static_cast<unsigned int>(got));
    pos_ += static_cast<off_t>(got);
    return v;
  }

  void writeBlock(const ByteVector& data) override {
    // The position moves on only when the whole block was written.
    if (writeAt(data.data(), data.size(), pos_)) pos_ += data.size();
  }

  void insert(const ByteVector& data, unsigned long start, unsigned long replace) override {
    const off_t at = static_cast<off_t>(start);
    // A shorter replacement is written first and the gap closed afterwards. A longer one needs the
    // tail moved first, or it would overwrite bytes not yet copied: putting 30 bytes in place of
    // 10 at 100 moves the tail from 110 to 130, then fills 100 to 129.
    if (data.size() < replace) {
      if (writeAt(data.data(), data.size(), at))
        removeBlock(start + data.size(), replace - data.size());
    } else {
      // Moves what follows the replaced bytes back by the growth, from the end.
      const off_t grow = static_cast<off_t>(data.size() - replace);
      if (grow > 0) {
        const off_t end = lengthNow();
        std::vector<char> buf(kChunk);
        // Going from the end, each chunk lands on space that is past the old end or already
        // copied. From the front, a chunk could overwrite the next one before it was read.
        for (off_t to = end; to > at + static_cast<off_t>(replace) && error_ == 0;) {
          const off_t from = std::max<off_t>(at + static_cast<off_t>(replace), to - kChunk);
          const std::size_t n = static_cast<std::size_t>(to - from);
          // A short read means the file shrank or failed, so the move stops before writing stale
          // buffer bytes.
          if (readAt(buf.data(), n, from) != n) return fail(EIO);
          if (!writeAt(buf.data(), n, from + grow)) return;
          to = from;
        }
      }
      if (error_ == 0) writeAt(data.data(), data.size(), at);
    }
    pos_ = at + static_cast<off_t>(data.size());
  }

  void removeBlock(unsigned long start, unsigned long length) override {
    const off_t end = lengthNow();
    const off_t gap = static_cast<off_t>(length);
    std::vector<char> buf(kChunk);
    // Here the data moves towards the front, so copying forwards is right: the target always lies
    // before what is still to be read. Removing 20 bytes at 100 from a 500-byte file moves 120 to
    // 499 down to 100.
    for (off_t from = static_cast<off_t>(start) + gap; from < end && error_ == 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<off_t>(kChunk, end - from));
      if (readAt(buf.data(), n, from) != n) return fail(EIO);
      if (!writeAt(buf.data(), n, from - gap)) return;
      from += static_cast<off_t>(n);
    }
    // The file is cut only after the whole tail has moved, so an error loses no bytes off the end.
    // When the block reaches past the end, start wins: start 100, length 50 and end 120 give
    // max(100, 70) = 100.
    if (error_ == 0) truncate(static_cast<long>(std::max<off_t>(start, end - gap)));
  }

  void seek(long offset, Position p) override {
    switch (p) {
      case Beginning:
        pos_ = offset;
        break;
      case Current:
        pos_ += offset;
        break;
      case End:
        // The offset is added, so a place before the end needs a negative one.
        pos_ = lengthNow() + offset;
        break;
    }
    // A position before the start becomes 0; one past the end is allowed, and reads there return
    // nothing.
    pos_ = std::max<off_t>(pos_, 0);
  }
  // Leaves error_ alone, so a failure is still there to be told if TagLib resets the stream.
  void clear() override {}
  long tell() const override { return static_cast<long>(pos_); }
  long length() override { return static_cast<long>(lengthNow()); }
  void truncate(long length) override {
    if (readOnly_) return fail(EBADF);
    while (::ftruncate(fd_, length) != 0) {
      if (errno != EINTR) return fail(errno);
    }
  }

 private:
  // The tail is moved in steps of 1 MiB, which bounds the memory used however large the file is.
  static constexpr off_t kChunk = 1 << 20;

  void fail(int e) {
    // The first error is the cause; later ones may only follow from it.
    if (error_ == 0) error_ = e;
  }
  off_t lengthNow() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
  }
  std::size_t readAt(char* to, std::size_t n, off_t at) {
    std::size_t got = 0;
    // pread may return less than asked, so it is repeated. A count below n therefore means the end
    // of the file or an error, and callers that need every byte compare it.
    while (got < n) {
      const ssize_t r = ::pread(fd_, to + got, n - got, at + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }
  bool writeAt(const char* from, std::size_t n, off_t at) {
    if (readOnly_) {
      fail(EBADF);
      return false;
    }
    if (error_ != 0) return false;  // after one failure the file is not touched again
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(fd_, from + done, n - done, at + static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno and would repeat forever, so it counts as EIO.
      if (w <= 0) {
        fail(w < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

  int fd_;
  bool readOnly_;
  // TagLib's read and write position, kept here because pread and pwrite do not use the
  // descriptor's own.
  off_t pos_ = 0;
  int error_ = 0;
};

// ------------------------------------------------------------------- TagFile

TagFile::TagFile(int fd, TagFormat format, bool readOnly) : format_(format) {
  // The stream has to exist first: the TagLib file gets a bare pointer, does not own it, and reads
  // the tags through it while being constructed.
  stream_ = std::make_unique<FdStream>(fd, readOnly);
  IOStream* s = stream_.get();
  switch (format) {
    case TagFormat::Mpeg:
      file_ = std::make_unique<MPEG::File>(s, ID3v2::FrameFactory::instance());
      break;
    case TagFormat::Wav:
      file_ = std::make_unique<RIFF::WAV::File>(s);
      break;
    case TagFormat::Aiff:
      file_ = std::make_unique<RIFF::AIFF::File>(s);
      break;
    case TagFormat::Flac:
      file_ = std::make_unique<FLAC::File>(s, ID3v2::FrameFactory::instance());
      break;
    case TagFormat::OggVorbis:
      file_ = std::make_unique<Ogg::Vorbis::File>(s);
      break;
    case TagFormat::OggOpus:
      file_ = std::make_unique<Ogg::Opus::File>(s);
      break;
    case TagFormat::OggFlac:
      file_ = std::make_unique<Ogg::FLAC::File>(s);
      break;
    case TagFormat::Mp4:
      file_ = std::make_unique<MP4::File>(s);
      break;
    case TagFormat::Asf:
      file_ = std::make_unique<ASF::File>(s);
      break;
    // No class fits, so file_ stays null and valid() returns false.
    default:
      break;
  }
}

TagFile::~TagFile() {
  file_.reset();  // before the stream it reads
  stream_.reset();
}

TagFields TagFile::fields() const {
  // The ID3v2 formats are asked whether the file has such a tag; without one the fields stay as
  // constructed. A null MP4 or ASF tag is left to the helpers, and a null Xiph comment is skipped.
  TagFields f;
  switch (format_) {
    case TagFormat::Mpeg: {
      auto* m = static_cast<MPEG::File*>(file_.get());
      if (m->hasID3v2Tag()) f = id3Fields(m->ID3v2Tag());
      break;
    }
    case TagFormat::Wav: {
      auto* w = static_cast<RIFF::WAV::File*>(file_.get());
      if (w->hasID3v2Tag()) f = id3Fields(w->ID3v2Tag());
      break;
    }
    case TagFormat::Aiff: {
      auto* a = static_cast<RIFF::AIFF::File*>(file_.get());
      if (a->hasID3v2Tag()) f = id3Fields(a->tag());
      break;
    }
    case TagFormat::Mp4:
      f = mp4Fields(static_cast<MP4::File*>(file_.get())->tag());
      break;
    case TagFormat::Asf:
      f = asfFields(static_cast<ASF::File*>(file_.get())->tag());
      break;
    default:
      if (const Ogg::XiphComment* x = xiph(false)) f = xiphFields(x);
  }
  return f;
}

// The texts the wanted readings take in this format: tempo as a whole number
// where the field is defined so (TBPM, tmpo), with its decimal elsewhere.
TagFields TagFile::textsFor(const TagWrite& w) const {
  TagFields f;
  if (w.key) f.key = keyTagText(*w.key, w.notation);
  if (w.bpm) {
    // A tempo of 127.6 becomes "128" in these four formats; std::round takes halves away from
    // zero, so 127.5 also gives "128".
    const bool whole = format_ == TagFormat::Mpeg || format_ == TagFormat::Wav ||
                       format_ == TagFormat::Aiff || format_ == TagFormat::Mp4;
    f.bpm = whole ? std::to_string(static_cast<long long>(std::round(*w.bpm))) : bpmString(*w.bpm);
  }
  return f;
}

// Sets the non-empty fields of `f` and saves. Returns false when TagLib fails.
bool TagFile::setAndSave(const TagFields& f) {
  // The result is TagLib's own. FdStream::writeBlock returns nothing, so a failed write need not
  // make save() false, and writeError() has to be asked as well.
  switch (format_) {
    case TagFormat::Mpeg: {
      auto* m = static_cast<MPEG::File*>(file_.get());
      // Asked before the tag is touched, so it tells how the file came; id3Version uses it to
      // choose the version saved.
      const bool had = m->hasID3v2Tag();
      setId3Fields(m->ID3v2Tag(true), f);
      // Only the ID3v2 tag is written; an ID3v1 or APE tag stays as it is.
      return m->save(MPEG::File::ID3v2, File::StripNone, id3Version(had, m->ID3v2Tag()),
                     File::DoNotDuplicate);
    }
    case TagFormat::Wav: {
      auto* w = static_cast<RIFF::WAV::File*>(file_.get());
      const bool had = w->hasID3v2Tag();
      // Unlike the MPEG class, this one hands out a tag even when the file has none, so there is
      // no create flag.
      setId3Fields(w->ID3v2Tag(), f);
      // Only the ID3v2 chunk is written; the INFO chunk stays as it is.
      return w->save(RIFF::WAV::File::ID3v2, File::StripNone, id3Version(had, w->ID3v2Tag()));
    }
    case TagFormat::Aiff: {
      auto* a = static_cast<RIFF::AIFF::File*>(file_.get());
      const bool had = a->hasID3v2Tag();
      setId3Fields(a->tag(), f);
      return a->save(id3Version(had, a->tag()));
    }
    case TagFormat::Mp4: {
      auto* m = static_cast<MP4::File*>(file_.get());
      // When the fields cannot be set, as with a null tag, && skips the save and the file is not
      // written.
      return setMp4Fields(m->tag(), f) && m->save();
    }
    case TagFormat::Asf: {
      auto* a = static_cast<ASF::File*>(file_.get());
      return setAsfFields(a->tag(), f) && a->save();
    }
    default: {
      Ogg::XiphComment* x = xiph(true);
      // Formats without a Xiph comment end here, before file_ is used.
      if (x == nullptr) return false;
      setXiphFields(x, f);
      return file_->save();
    }
  }
}

// Everything else the tags hold, for the check that nothing else changed.
// (Our own fields are left out, under any of the names TagLib gives them.)
std::string TagFile::others() const {
  // The text is meant to be compared before and after a write: one line for each property, its
  // values joined by the control character 1F, so that two values do not look like one with a
  // space.
  const PropertyMap p = file_->properties();
  std::string s;
  for (const auto& [name, values] : p) {
    if (name == "INITIALKEY" || name == "BPM") continue;
    s += utf8(name) + "=" + utf8(values.toString("\x1f")) + "\n";
  }
  // Items that TagLib cannot map to a property are listed by id alone, so our fields must be left
  // out here under their raw names too.
  for (const String& u : p.unsupportedData()) {
    const std::string id = utf8(u);
    if (id == "TKEY" || id == "TBPM" || id == kMp4Key || id == "tmpo" || id == "WM/InitialKey" ||
        id == "WM/BeatsPerMinute") {
      continue;
    }
    s += "unsupported " + id + "\n";
  }
  return s;
}

// The audio the container describes, for the check that it did not change.
std::string TagFile::audioShape() const {
  const AudioProperties* a = file_->audioProperties();
  // Without audio properties the shape is empty. Three minutes of 44100 Hz stereo give
  // "180000/44100/2".
  if (a == nullptr) return "";
  return std::to_string(a->lengthInMilliseconds()) + "/" + std::to_string(a->sampleRate()) + "/" +
         std::to_string(a->channels());
}

Ogg::XiphComment* TagFile::xiph(bool create) const {
  switch (format_) {
    case TagFormat::Flac:
      // Only FLAC heeds `create`: without it, a file with no comment block gives null.
      return static_cast<FLAC::File*>(file_.get())->xiphComment(create);
    case TagFormat::OggVorbis:
      return static_cast<Ogg::Vorbis::File*>(file_.get())->tag();
    case TagFormat::OggOpus:
      return static_cast<Ogg::Opus::File*>(file_.get())->tag();
    case TagFormat::OggFlac:
      return static_cast<Ogg::FLAC::File*>(file_.get())->tag();
    default:
      return nullptr;
  }
}

bool TagFile::valid() const {
  // The null test comes first because isValid() needs an object.
  return file_ != nullptr && file_->isValid();
}

int TagFile::writeError() const {
  // An errno value, or 0 while nothing has failed. It also covers reads that came up short while
  // data was being moved, kept as EIO.
  return stream_->error();
}

}  // namespace tavrin
