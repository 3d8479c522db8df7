#include "tools/tags.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

namespace tavrin {

namespace {

using namespace TagLib;

// TagLib may print warnings about odd files; one line per file is ours to say.
class QuietTagLib : public DebugListener {
 public:
  void printMessage(const String&) override {}
};

void silenceTagLib() {
  static std::once_flag once;
  static QuietTagLib quiet;
  std::call_once(once, [] { setDebugListener(&quiet); });
}

std::string errnoText(int e) {
  return std::strerror(e);
}

enum class Format {
  unknown,
  mpeg,
  adts,
  wav,
  aiff,
  flac,
  oggVorbis,
  oggOpus,
  oggFlac,
  otherOgg,
  mp4,
  asf
};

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

// Tells the format by the file's first bytes (an ID3v2 tag in front is looked past).
Format sniff(int fd) {
  unsigned char head[512];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 12) return Format::unknown;
  std::size_t len = static_cast<std::size_t>(n);
  if (startsWith(head, len, 0, "ID3", 3)) {
    // Syncsafe size, the 10-byte header, and a footer when flagged.
    const std::int64_t size = (std::int64_t{head[6] & 0x7f} << 21) |
                              (std::int64_t{head[7] & 0x7f} << 14) |
                              (std::int64_t{head[8] & 0x7f} << 7) | std::int64_t{head[9] & 0x7f};
    const std::int64_t after = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    unsigned char next[4];
    if (::pread(fd, next, 4, after) == 4 && std::memcmp(next, "fLaC", 4) == 0) return Format::flac;
    if (::pread(fd, next, 2, after) == 2 && next[0] == 0xFF && (next[1] & 0xF6) == 0xF0)
      return Format::adts;
    return Format::mpeg;
  }
  if (startsWith(head, len, 0, "RIFF", 4) && startsWith(head, len, 8, "WAVE", 4))
    return Format::wav;
  if (startsWith(head, len, 0, "FORM", 4) &&
      (startsWith(head, len, 8, "AIFF", 4) || startsWith(head, len, 8, "AIFC", 4))) {
    return Format::aiff;
  }
  if (startsWith(head, len, 0, "fLaC", 4)) return Format::flac;
  if (startsWith(head, len, 0, "OggS", 4)) {
    if (contains(head, len, "\x01vorbis", 7)) return Format::oggVorbis;
    if (contains(head, len, "OpusHead", 8)) return Format::oggOpus;
    if (contains(head, len,
                 "\x7f"
                 "FLAC",
                 5))
      return Format::oggFlac;
    return Format::otherOgg;
  }
  if (startsWith(head, len, 4, "ftyp", 4)) return Format::mp4;
  static const unsigned char asfGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (std::memcmp(head, asfGuid, 16) == 0) return Format::asf;
  if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) {
    return (head[1] & 0x06) == 0 ? Format::adts : Format::mpeg;  // layer bits 00: AAC in ADTS
  }
  return Format::unknown;
}

std::string unsupportedReason(Format f) {
  switch (f) {
    case Format::adts:
      return "raw AAC (ADTS) has no place for tags";
    case Format::otherOgg:
      return "TagLib cannot write tags to this kind of Ogg file";
    default:
      return "TagLib cannot write tags to this format";
  }
}

// The frame TagLib is given by us for the ID3v2 tag, a new tag being version 2.3
// (what every DJ program and most players read); an existing 2.4 tag stays 2.4.
ID3v2::Version versionFor(bool had, const ID3v2::Tag* t) {
  return had && t->header()->majorVersion() == 4 ? ID3v2::v4 : ID3v2::v3;
}

std::string utf8(const String& s) {
  return s.to8Bit(true);
}

std::string id3Text(const ID3v2::Tag* t, const char* id) {
  const ID3v2::FrameList l = t->frameList(ByteVector(id));
  return l.isEmpty() ? "" : utf8(l.front()->toString());
}

void setId3Text(ID3v2::Tag* t, const char* id, const std::string& v) {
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
    keep = new ID3v2::TextIdentificationFrame(ByteVector(id), String::Latin1);
    t->addFrame(keep);
  }
  keep->setText(String(v, String::UTF8));
}

std::string xiphText(const Ogg::XiphComment* x, const char* name) {
  const Ogg::FieldListMap& m = x->fieldListMap();
  const auto it = m.find(name);
  return it == m.end() || it->second.isEmpty() ? "" : utf8(it->second.front());
}

constexpr const char* kMp4Key = "----:com.apple.iTunes:initialkey";

// TagLib's view of a descriptor of ours, read and written at explicit offsets
// (the descriptor's own offset is never moved). TagLib's own file stream
// buffers its writes and drops their errors, so a full disk would only show as
// tags that do not read back; here the first failed write is kept, to be told.
class FdStream : public IOStream {
 public:
  FdStream(int fd, bool readOnly) : fd_(fd), readOnly_(readOnly) {}

  int error() const { return error_; }

  FileName name() const override { return ""; }
  bool readOnly() const override { return readOnly_; }
  bool isOpen() const override { return fd_ >= 0; }

  ByteVector readBlock(unsigned long length) override {
    ByteVector v(static_cast<unsigned int>(length), '\0');
    const std::size_t got = readAt(v.data(), length, pos_);
    v.resize(static_cast<unsigned int>(got));
    pos_ += static_cast<off_t>(got);
    return v;
  }

  void writeBlock(const ByteVector& data) override {
    if (writeAt(data.data(), data.size(), pos_)) pos_ += data.size();
  }

  void insert(const ByteVector& data, unsigned long start, unsigned long replace) override {
    const off_t at = static_cast<off_t>(start);
    if (data.size() < replace) {
      if (writeAt(data.data(), data.size(), at))
        removeBlock(start + data.size(), replace - data.size());
    } else {
      // Moves what follows the replaced bytes back by the growth, from the end.
      const off_t grow = static_cast<off_t>(data.size() - replace);
      if (grow > 0) {
        const off_t end = lengthNow();
        std::vector<char> buf(kChunk);
        for (off_t to = end; to > at + static_cast<off_t>(replace) && error_ == 0;) {
          const off_t from = std::max<off_t>(at + static_cast<off_t>(replace), to - kChunk);
          const std::size_t n = static_cast<std::size_t>(to - from);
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
    for (off_t from = static_cast<off_t>(start) + gap; from < end && error_ == 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<off_t>(kChunk, end - from));
      if (readAt(buf.data(), n, from) != n) return fail(EIO);
      if (!writeAt(buf.data(), n, from - gap)) return;
      from += static_cast<off_t>(n);
    }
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
        pos_ = lengthNow() + offset;
        break;
    }
    pos_ = std::max<off_t>(pos_, 0);
  }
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
  static constexpr off_t kChunk = 1 << 20;

  void fail(int e) {
    if (error_ == 0) error_ = e;
  }
  off_t lengthNow() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
  }
  std::size_t readAt(char* to, std::size_t n, off_t at) {
    std::size_t got = 0;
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
  off_t pos_ = 0;
  int error_ = 0;
};

// One file opened through TagLib, over a descriptor of ours (TagLib never gets a
// name it could open for writing by itself).
class TagFile {
 public:
  TagFile(int fd, Format format, bool readOnly) : format_(format) {
    stream_ = std::make_unique<FdStream>(fd, readOnly);
    IOStream* s = stream_.get();
    switch (format) {
      case Format::mpeg:
        file_ = std::make_unique<MPEG::File>(s, ID3v2::FrameFactory::instance());
        break;
      case Format::wav:
        file_ = std::make_unique<RIFF::WAV::File>(s);
        break;
      case Format::aiff:
        file_ = std::make_unique<RIFF::AIFF::File>(s);
        break;
      case Format::flac:
        file_ = std::make_unique<FLAC::File>(s, ID3v2::FrameFactory::instance());
        break;
      case Format::oggVorbis:
        file_ = std::make_unique<Ogg::Vorbis::File>(s);
        break;
      case Format::oggOpus:
        file_ = std::make_unique<Ogg::Opus::File>(s);
        break;
      case Format::oggFlac:
        file_ = std::make_unique<Ogg::FLAC::File>(s);
        break;
      case Format::mp4:
        file_ = std::make_unique<MP4::File>(s);
        break;
      case Format::asf:
        file_ = std::make_unique<ASF::File>(s);
        break;
      default:
        break;
    }
  }
  ~TagFile() {
    file_.reset();  // before the stream it reads
    stream_.reset();
  }

  bool valid() const { return file_ != nullptr && file_->isValid(); }
  // The first failed write into the file (errno), 0 when none failed.
  int writeError() const { return stream_->error(); }

  TagFields fields() const {
    TagFields f;
    switch (format_) {
      case Format::mpeg: {
        auto* m = static_cast<MPEG::File*>(file_.get());
        if (m->hasID3v2Tag()) f = {id3Text(m->ID3v2Tag(), "TKEY"), id3Text(m->ID3v2Tag(), "TBPM")};
        break;
      }
      case Format::wav: {
        auto* w = static_cast<RIFF::WAV::File*>(file_.get());
        if (w->hasID3v2Tag()) f = {id3Text(w->ID3v2Tag(), "TKEY"), id3Text(w->ID3v2Tag(), "TBPM")};
        break;
      }
      case Format::aiff: {
        auto* a = static_cast<RIFF::AIFF::File*>(file_.get());
        if (a->hasID3v2Tag()) f = {id3Text(a->tag(), "TKEY"), id3Text(a->tag(), "TBPM")};
        break;
      }
      case Format::mp4: {
        const MP4::Tag* t = static_cast<MP4::File*>(file_.get())->tag();
        if (t == nullptr) break;
        if (t->contains(kMp4Key) && !t->item(kMp4Key).toStringList().isEmpty()) {
          f.key = utf8(t->item(kMp4Key).toStringList().front());
        }
        if (t->contains("tmpo") && t->item("tmpo").toInt() > 0)
          f.bpm = std::to_string(t->item("tmpo").toInt());
        break;
      }
      case Format::asf: {
        const ASF::Tag* t = static_cast<ASF::File*>(file_.get())->tag();
        if (t == nullptr) break;
        if (t->contains("WM/InitialKey"))
          f.key = utf8(t->attribute("WM/InitialKey").front().toString());
        if (t->contains("WM/BeatsPerMinute"))
          f.bpm = utf8(t->attribute("WM/BeatsPerMinute").front().toString());
        break;
      }
      default:
        if (const Ogg::XiphComment* x = xiph(false))
          f = {xiphText(x, "INITIALKEY"), xiphText(x, "BPM")};
    }
    return f;
  }

  // The texts the wanted readings take in this format: tempo as a whole number
  // where the field is defined so (TBPM, tmpo), with its decimal elsewhere.
  TagFields textsFor(const TagWrite& w) const {
    TagFields f;
    if (w.key) f.key = keyTagText(*w.key, w.notation);
    if (w.bpm) {
      const bool whole = format_ == Format::mpeg || format_ == Format::wav ||
                         format_ == Format::aiff || format_ == Format::mp4;
      f.bpm =
          whole ? std::to_string(static_cast<long long>(std::round(*w.bpm))) : bpmString(*w.bpm);
    }
    return f;
  }

  // Sets the non-empty fields of `f` and saves. Returns false when TagLib fails.
  bool setAndSave(const TagFields& f) {
    const auto id3 = [&](ID3v2::Tag* t) {
      if (!f.key.empty()) setId3Text(t, "TKEY", f.key);
      if (!f.bpm.empty()) setId3Text(t, "TBPM", f.bpm);
    };
    switch (format_) {
      case Format::mpeg: {
        auto* m = static_cast<MPEG::File*>(file_.get());
        const bool had = m->hasID3v2Tag();
        id3(m->ID3v2Tag(true));
        // Only the ID3v2 tag is written; an ID3v1 or APE tag stays as it is.
        return m->save(MPEG::File::ID3v2, File::StripNone, versionFor(had, m->ID3v2Tag()),
                       File::DoNotDuplicate);
      }
      case Format::wav: {
        auto* w = static_cast<RIFF::WAV::File*>(file_.get());
        const bool had = w->hasID3v2Tag();
        id3(w->ID3v2Tag());
        // Only the ID3v2 chunk is written; the INFO chunk stays as it is.
        return w->save(RIFF::WAV::File::ID3v2, File::StripNone, versionFor(had, w->ID3v2Tag()));
      }
      case Format::aiff: {
        auto* a = static_cast<RIFF::AIFF::File*>(file_.get());
        const bool had = a->hasID3v2Tag();
        id3(a->tag());
        return a->save(versionFor(had, a->tag()));
      }
      case Format::mp4: {
        auto* m = static_cast<MP4::File*>(file_.get());
        MP4::Tag* t = m->tag();
        if (t == nullptr) return false;
        if (!f.key.empty()) t->setItem(kMp4Key, MP4::Item(StringList(String(f.key, String::UTF8))));
        if (!f.bpm.empty()) t->setItem("tmpo", MP4::Item(std::atoi(f.bpm.c_str())));
        return m->save();
      }
      case Format::asf: {
        auto* a = static_cast<ASF::File*>(file_.get());
        ASF::Tag* t = a->tag();
        if (t == nullptr) return false;
        if (!f.key.empty())
          t->setAttribute("WM/InitialKey", ASF::Attribute(String(f.key, String::UTF8)));
        if (!f.bpm.empty())
          t->setAttribute("WM/BeatsPerMinute", ASF::Attribute(String(f.bpm, String::UTF8)));
        return a->save();
      }
      default: {
        Ogg::XiphComment* x = xiph(true);
        if (x == nullptr) return false;
        if (!f.key.empty()) x->addField("INITIALKEY", String(f.key, String::UTF8), true);
        if (!f.bpm.empty()) x->addField("BPM", String(f.bpm, String::UTF8), true);
        return file_->save();
      }
    }
  }

  // Everything else the tags hold, for the check that nothing else changed.
  // (Our own fields are left out, under any of the names TagLib gives them.)
  std::string others() const {
    const PropertyMap p = file_->properties();
    std::string s;
    for (const auto& [name, values] : p) {
      if (name == "INITIALKEY" || name == "BPM") continue;
      s += utf8(name) + "=" + utf8(values.toString("\x1f")) + "\n";
    }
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
  std::string audioShape() const {
    const AudioProperties* a = file_->audioProperties();
    if (a == nullptr) return "";
    return std::to_string(a->lengthInMilliseconds()) + "/" + std::to_string(a->sampleRate()) + "/" +
           std::to_string(a->channels());
  }

 private:
  Ogg::XiphComment* xiph(bool create) const {
    switch (format_) {
      case Format::flac:
        return static_cast<FLAC::File*>(file_.get())->xiphComment(create);
      case Format::oggVorbis:
        return static_cast<Ogg::Vorbis::File*>(file_.get())->tag();
      case Format::oggOpus:
        return static_cast<Ogg::Opus::File*>(file_.get())->tag();
      case Format::oggFlac:
        return static_cast<Ogg::FLAC::File*>(file_.get())->tag();
      default:
        return nullptr;
    }
  }

  Format format_;
  std::unique_ptr<FdStream> stream_;
  std::unique_ptr<File> file_;
};

// A descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// The copy beside the original: removed again unless it was renamed into place.
class TempCopy {
 public:
  ~TempCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates ".NAME.tavrin-XXXXXX" in `dir`; returns the errno on failure.
  int create(const std::string& dir, const std::string& base) {
    std::string name = base.substr(0, std::min<std::size_t>(base.size(), 200));  // room in NAME_MAX
    std::string tmpl = dir + "/." + name + ".tavrin-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    fd_ = std::make_unique<Fd>(fd);
    path_ = tmpl;
    return 0;
  }
  int fd() const { return fd_->get(); }
  // Closes the copy's descriptor; returns 0 or the errno (a late write error).
  int close() {
    const int f = fd_->release();
    return f >= 0 && ::close(f) != 0 ? errno : 0;
  }
  const std::string& path() const { return path_; }
  void kept() { path_.clear(); }

 private:
  std::unique_ptr<Fd> fd_;
  std::string path_;
};

// Copies all of `from` (size bytes) into `to`. Returns 0 or the errno.
int copyAll(int from, int to, std::int64_t size) {
  // Reserve the room first, with some to spare for the tags, so that a full
  // disk shows here and not in the middle of TagLib's writes (what is left of
  // the reservation is released once the tags are in).
  if (::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size + (1 << 20)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return errno;
  }
  off_t in = 0, out = 0;
  while (in < size) {
    const ssize_t n =
        ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
    if (n > 0) continue;
    if (n == 0) return EIO;  // the file got shorter under us
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // No in-kernel copy between these files: by hand.
    std::vector<char> buf(1 << 20);
    while (in < size) {
      const ssize_t r = ::pread(from, buf.data(), std::min<std::size_t>(buf.size(), size - in), in);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r < 0 ? errno : EIO;
      for (ssize_t done = 0; done < r;) {
        const ssize_t w = ::pwrite(to, buf.data() + done, static_cast<std::size_t>(r - done), out);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        done += w;
        out += w;
      }
      in += r;
    }
  }
  return 0;
}

// Every extended attribute of a file that the process can see, name to value:
// user.*, security.*, the POSIX ACL (system.posix_acl_access), and trusted.*
// for root. Returns 0 or the errno, with the attribute it failed on in `failed`.
using Attrs = std::map<std::string, std::string>;
int readAttrs(int fd, Attrs& out, std::string& failed) {
  out.clear();
  std::vector<char> names;
  for (;;) {
    const ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) return errno == ENOTSUP ? 0 : errno;  // a file system without them has none
    names.resize(static_cast<std::size_t>(n));
    const ssize_t got = n == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;  // ERANGE: one was added meanwhile
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    for (;;) {
      const ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (n < 0) {
        failed = name;
        return errno;
      }
      value.resize(static_cast<std::size_t>(n));
      const ssize_t got = n == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) {
        failed = name;
        return errno;
      }
    }
    out[name] = std::move(value);
  }
  return 0;
}

// Makes the copy's extended attributes exactly the original's: the ones it has
// from its creation (a folder's default ACL, a security label) that the original
// lacks are removed, the rest set. Returns the reason it could not, or "".
std::string copyAttrs(const Attrs& want, int to) {
  Attrs has;
  std::string name;
  if (const int e = readAttrs(to, has, name); e != 0)
    return "cannot read the copy's extended attribute " + name + ": " + errnoText(e);
  for (const auto& [n, v] : has) {
    if (want.count(n) == 0 && ::fremovexattr(to, n.c_str()) != 0 && errno != ENODATA)
      return "cannot remove the extended attribute " + n + " from the copy: " + errnoText(errno);
  }
  for (const auto& [n, v] : want) {
    const auto it = has.find(n);
    if (it != has.end() && it->second == v) continue;
    if (::fsetxattr(to, n.c_str(), v.data(), v.size(), 0) != 0)
      return "cannot carry over the extended attribute " + n + ": " + errnoText(errno);
  }
  return "";
}

// "alice:staff" for a uid and gid (numbers where they have no name).
std::string ownerText(uid_t uid, gid_t gid) {
  std::vector<char> buf(16384);
  std::string s;
  struct passwd pw {};
  struct passwd* pwp = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &pwp) == 0 && pwp != nullptr)
    s = pwp->pw_name;
  else
    s = std::to_string(uid);
  struct group gr {};
  struct group* grp = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &grp) == 0 && grp != nullptr)
    s += std::string(":") + grp->gr_name;
  else
    s += ":" + std::to_string(gid);
  return s;
}

bool writable(const struct stat& st, const std::string& path) {
  // The write bits say what the owner wants, even to root, who passes access().
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
  FileIdentity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

bool FileIdentity::operator==(const FileIdentity& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec;
}

std::string keyTagText(const KeyResult& key, KeyNotation notation) {
  return notation == KeyNotation::Camelot ? camelot(key.Tonic, key.Minor)
                                          : keyShort(key.Tonic, key.Minor);
}

std::optional<TagFields> readTagFields(const std::string& path, std::string& error) {
  silenceTagLib();
  // By name first: opening a FIFO, even to close it at once, would take it from its reader.
  struct stat given {};
  if (::stat(path.c_str(), &given) != 0 || !S_ISREG(given.st_mode)) {
    error = "not a regular file";
    return std::nullopt;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    error = errnoText(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return std::nullopt;
  }
  const Format format = sniff(fd.get());
  TagFile f(fd.get(), format, true);
  if (!f.valid()) {
    error = format == Format::unknown || format == Format::adts || format == Format::otherOgg
                ? unsupportedReason(format)
                : "TagLib cannot read the file's tags";
    return std::nullopt;
  }
  return f.fields();
}

TagWriteResult writeTags(const std::string& path, const TagWrite& what) {
  silenceTagLib();
  TagWriteResult res;
  struct stat given {};
  if (::stat(path.c_str(), &given) != 0) {
    res.error = errnoText(errno);
    return res;
  }
  if (!S_ISREG(given.st_mode)) {
    res.error = "not a regular file";  // a pipe, a device: nothing to rewrite
    return res;
  }
  // Through a link, the file it names is the one to replace.
  char realBuf[PATH_MAX];
  if (::realpath(path.c_str(), realBuf) == nullptr) {
    res.error = errnoText(errno);
    return res;
  }
  const std::string real = realBuf;
  const std::size_t slash = real.rfind('/');
  const std::string dir = slash == 0 ? "/" : real.substr(0, slash);
  const std::string base = real.substr(slash + 1);
  const std::string changed = what.analysed ? "the file changed while it was analysed"
                                            : "the file changed while its tags were written";

  Fd orig(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (orig.get() < 0) {
    res.error = errnoText(errno);
    return res;
  }
  struct stat st {};
  if (::fstat(orig.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    res.error = "not a regular file";
    return res;
  }
  // The readings belong to the file the analysis read, and to no other.
  if (what.analysed && !(*what.analysed == FileIdentity::of(st))) {
    res.error = changed;
    return res;
  }
  if (st.st_nlink > 1) {
    res.error = "the file has other hard links, which a rewrite would cut off";
    return res;
  }

  const Format format = sniff(orig.get());
  TagFields want;
  TagFields before;
  std::string othersBefore;
  std::string shapeBefore;
  {
    TagFile f(orig.get(), format, true);
    if (!f.valid()) {
      res.error = format == Format::unknown || format == Format::adts || format == Format::otherOgg
                      ? unsupportedReason(format)
                      : "TagLib cannot read the file's tags (damaged?)";
      return res;
    }
    want = f.textsFor(what);
    before = f.fields();
    othersBefore = f.others();
    shapeBefore = f.audioShape();
  }
  res.written = before;  // on any failure from here, what the file still says
  if ((want.key.empty() || want.key == before.key) &&
      (want.bpm.empty() || want.bpm == before.bpm)) {
    if (!want.key.empty()) res.written.key = want.key;
    if (!want.bpm.empty()) res.written.bpm = want.bpm;
    return res;  // nothing new to say: the file is left alone
  }

  if (!writable(st, real)) {
    res.error = "the file is read-only";
    return res;
  }
  struct stat dst {};
  if (::stat(dir.c_str(), &dst) != 0 || !writable(dst, dir)) {
    res.error = "the folder is read-only";
    return res;
  }
  // Everything about the file but its tags goes over to the copy; what cannot
  // even be read is not dropped silently.
  Attrs attrs;
  {
    std::string name;
    if (const int e = readAttrs(orig.get(), attrs, name); e != 0) {
      res.error = name.empty() ? "cannot list the file's extended attributes: " + errnoText(e)
                               : "cannot read the extended attribute " + name + ": " + errnoText(e);
      return res;
    }
  }

  TempCopy tmp;
  if (const int e = tmp.create(dir, base); e != 0) {
    res.error = "cannot make a copy in the folder: " + errnoText(e);
    return res;
  }
  // The owner first (a change of owner clears set-id bits and capabilities,
  // which come later). A file that cannot stay its owner's is not replaced by
  // one that belongs to us: it is left as it is.
  if (::fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
    res.error = "a copy cannot be given the file's owner and group (" +
                ownerText(st.st_uid, st.st_gid) + "): " + errnoText(errno);
    return res;
  }
  if (const int e = copyAll(orig.get(), tmp.fd(), st.st_size); e != 0) {
    res.error = "cannot copy the file: " + errnoText(e);
    return res;
  }
  if (what.hook) what.hook(TagWriteStage::copied);
  {
    TagFile f(tmp.fd(), format, false);
    if (!f.valid()) {
      res.error = "TagLib could not write the tags";
      return res;
    }
    const bool saved = f.setAndSave(want);
    if (f.writeError() != 0) {
      res.error = "cannot write the tags into the copy: " + errnoText(f.writeError());
      return res;
    }
    if (!saved) {
      res.error = "TagLib could not write the tags";
      return res;
    }
  }
  // The room reserved before the copy, past what it now holds, goes back.
  {
    struct stat now {};
    if (::fstat(tmp.fd(), &now) != 0 || ::ftruncate(tmp.fd(), now.st_size) != 0) {
      res.error = "cannot write the tags into the copy: " + errnoText(errno);
      return res;
    }
  }
  // Read the copy back: the new fields, everything else as it was.
  {
    TagFile f(tmp.fd(), format, true);
    if (!f.valid()) {
      res.error = "the tags written cannot be read back";
      return res;
    }
    const TagFields got = f.fields();
    if ((!want.key.empty() && got.key != want.key) || (!want.bpm.empty() && got.bpm != want.bpm)) {
      res.error = "the tags written do not read back";
      return res;
    }
    if (f.others() != othersBefore || f.audioShape() != shapeBefore) {
      res.error = "writing the tags would change more than the key and tempo";
      return res;
    }
  }
  if (what.hook) what.hook(TagWriteStage::tagged);

  // The extended attributes (the ACL among them), then the mode: with an ACL,
  // the group bits of the mode are its mask, the original's mask.
  if (std::string why = copyAttrs(attrs, tmp.fd()); !why.empty()) {
    res.error = why;
    return res;
  }
  if (::fchmod(tmp.fd(), st.st_mode & 07777) != 0) {
    res.error = "cannot set the copy's permissions: " + errnoText(errno);
    return res;
  }
  // And that all of it took, exactly.
  {
    struct stat now {};
    if (::fstat(tmp.fd(), &now) != 0 || (now.st_mode & 07777) != (st.st_mode & 07777) ||
        now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      res.error = std::string("the copy cannot be given the file's permissions (") + mode + ")";
      return res;
    }
    Attrs got;
    std::string name;
    if (const int e = readAttrs(tmp.fd(), got, name); e != 0) {
      res.error = "cannot read the copy's extended attribute " + name + ": " + errnoText(e);
      return res;
    }
    for (const auto& [n, v] : attrs) {
      const auto it = got.find(n);
      if (it == got.end() || it->second != v) {
        res.error = "the extended attribute " + n + " cannot be carried over to the copy";
        return res;
      }
    }
    for (const auto& [n, v] : got) {
      if (attrs.count(n) == 0) {
        res.error = "the copy cannot be kept free of the extended attribute " + n;
        return res;
      }
    }
  }
  if (::fsync(tmp.fd()) != 0) {
    res.error = "cannot write the copy to disk: " + errnoText(errno);
    return res;
  }
  if (const int e = tmp.close(); e != 0) {
    res.error = "cannot write the copy to disk: " + errnoText(e);
    return res;
  }
  if (what.hook) what.hook(TagWriteStage::flushed);

  // The name must still stand for the file that was read: someone else
  // replacing or writing it meanwhile would lose their change, and the readings
  // would be another file's.
  struct stat now {};
  if (::stat(real.c_str(), &now) != 0 || !(FileIdentity::of(now) == FileIdentity::of(st))) {
    res.error = changed;
    return res;
  }
  if (::rename(tmp.path().c_str(), real.c_str()) != 0) {
    res.error = "cannot replace the file: " + errnoText(errno);
    return res;
  }
  tmp.kept();
  if (!want.key.empty()) res.written.key = want.key;
  if (!want.bpm.empty()) res.written.bpm = want.bpm;
  // The rename itself on disk.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  res.changed = true;
  return res;
}

}  // namespace tavrin
