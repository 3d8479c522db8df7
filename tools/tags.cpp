// Reading and writing the key and tempo tags of a file: the file is rewritten
// as a copy beside it that replaces it only once everything about it checks out.
#include "tools/tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "readings/texts.h"
#include "tools/file_rewrite.h"
#include "tools/tag_file.h"

namespace tavrin {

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
  const TagFormat format = sniff(fd.get());
  TagFile f(fd.get(), format, true);
  if (!f.valid()) {
    error =
        format == TagFormat::Unknown || format == TagFormat::Adts || format == TagFormat::OtherOgg
            ? unsupportedReason(format)
            : "TagLib cannot read the file's tags";
    return std::nullopt;
  }
  return f.fields();
}

namespace {

// The file a tag write replaces (the one a name stands for, through a link), the
// descriptor it is read by, and what it was when opened.
struct Target {
  std::string real, dir, base;
  Fd orig;
  struct stat st {};
};

// Opens the file to rewrite and checks that it is the one analysed and that a
// rewrite would cut nothing off. Returns why not, or "".
std::string openTarget(const std::string& path, const TagWrite& what, const std::string& changed,
                       Target& t) {
  struct stat given {};
  if (::stat(path.c_str(), &given) != 0) return errnoText(errno);
  if (!S_ISREG(given.st_mode)) return "not a regular file";  // a pipe, a device: nothing to rewrite
  // Through a link, the file it names is the one to replace.
  char realBuf[PATH_MAX];
  if (::realpath(path.c_str(), realBuf) == nullptr) return errnoText(errno);
  t.real = realBuf;
  const std::size_t slash = t.real.rfind('/');
  t.dir = slash == 0 ? "/" : t.real.substr(0, slash);
  t.base = t.real.substr(slash + 1);

  t.orig.reset(::open(t.real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (t.orig.get() < 0) return errnoText(errno);
  if (::fstat(t.orig.get(), &t.st) != 0 || !S_ISREG(t.st.st_mode)) return "not a regular file";
  // The readings belong to the file the analysis read, and to no other.
  if (what.analysed && !(*what.analysed == FileIdentity::of(t.st))) return changed;
  if (t.st.st_nlink > 1) return "the file has other hard links, which a rewrite would cut off";
  return "";
}

// What the file's tags say before the write.
struct Before {
  TagFields want;  // the texts to write, in this format
  TagFields fields;
  std::string others;
  std::string shape;
};

// Reads the file's tags as they are, and the texts to write in its format.
std::string readBefore(int fd, TagFormat format, const TagWrite& what, Before& b) {
  TagFile f(fd, format, true);
  if (!f.valid()) {
    return format == TagFormat::Unknown || format == TagFormat::Adts ||
                   format == TagFormat::OtherOgg
               ? unsupportedReason(format)
               : "TagLib cannot read the file's tags (damaged?)";
  }
  b.want = f.textsFor(what);
  b.fields = f.fields();
  b.others = f.others();
  b.shape = f.audioShape();
  return "";
}

// Whether the file and its folder may be written, and everything about the
// file but its tags, to go over to the copy; what cannot even be read is not
// dropped silently.
std::string readRest(const Target& t, Attrs& attrs) {
  if (!writable(t.st, t.real)) return "the file is read-only";
  struct stat dst {};
  if (::stat(t.dir.c_str(), &dst) != 0 || !writable(dst, t.dir)) return "the folder is read-only";
  std::string name;
  if (const int e = readAttrs(t.orig.get(), attrs, name); e != 0) {
    return name.empty() ? "cannot list the file's extended attributes: " + errnoText(e)
                        : "cannot read the extended attribute " + name + ": " + errnoText(e);
  }
  return "";
}

// Fills the copy: the owner first (a change of owner clears set-id bits and
// capabilities, which come later; a file that cannot stay its owner's is not
// replaced by one that belongs to us), the contents, then the new tags. Returns
// why it could not, or "".
std::string fillCopy(const Target& t, TagFormat format, const TagWrite& what, const TagFields& want,
                     TempCopy& tmp) {
  const struct stat& st = t.st;
  if (::fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
    return "a copy cannot be given the file's owner and group (" + ownerText(st.st_uid, st.st_gid) +
           "): " + errnoText(errno);
  }
  if (const int e = copyAll(t.orig.get(), tmp.fd(), st.st_size); e != 0)
    return "cannot copy the file: " + errnoText(e);
  if (what.hook) what.hook(TagWriteStage::Copied);
  {
    TagFile f(tmp.fd(), format, false);
    if (!f.valid()) return "TagLib could not write the tags";
    const bool saved = f.setAndSave(want);
    if (f.writeError() != 0)
      return "cannot write the tags into the copy: " + errnoText(f.writeError());
    if (!saved) return "TagLib could not write the tags";
  }
  // The room reserved before the copy, past what it now holds, goes back.
  struct stat now {};
  if (::fstat(tmp.fd(), &now) != 0 || ::ftruncate(tmp.fd(), now.st_size) != 0)
    return "cannot write the tags into the copy: " + errnoText(errno);
  return "";
}

// Reads the copy back: the new fields, everything else as it was.
std::string checkCopy(int fd, TagFormat format, const Before& b) {
  TagFile f(fd, format, true);
  if (!f.valid()) return "the tags written cannot be read back";
  const TagFields got = f.fields();
  if ((!b.want.key.empty() && got.key != b.want.key) ||
      (!b.want.bpm.empty() && got.bpm != b.want.bpm)) {
    return "the tags written do not read back";
  }
  if (f.others() != b.others || f.audioShape() != b.shape)
    return "writing the tags would change more than the key and tempo";
  return "";
}

// The extended attributes (the ACL among them), then the mode: with an ACL, the
// group bits of the mode are its mask, the original's mask. And that all of it
// took, exactly. Returns why not, or "".
std::string carryOver(const struct stat& st, const Attrs& attrs, int fd) {
  if (std::string why = copyAttrs(attrs, fd); !why.empty()) return why;
  if (::fchmod(fd, st.st_mode & 07777) != 0)
    return "cannot set the copy's permissions: " + errnoText(errno);
  struct stat now {};
  if (::fstat(fd, &now) != 0 || (now.st_mode & 07777) != (st.st_mode & 07777) ||
      now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("the copy cannot be given the file's permissions (") + mode + ")";
  }
  Attrs got;
  std::string name;
  if (const int e = readAttrs(fd, got, name); e != 0)
    return "cannot read the copy's extended attribute " + name + ": " + errnoText(e);
  for (const auto& [n, v] : attrs) {
    const auto it = got.find(n);
    if (it == got.end() || it->second != v)
      return "the extended attribute " + n + " cannot be carried over to the copy";
  }
  for (const auto& [n, v] : got) {
    if (attrs.count(n) == 0) return "the copy cannot be kept free of the extended attribute " + n;
  }
  return "";
}

// Writes the copy to disk and puts it in the file's place, if the name still
// stands for the file that was read: someone else replacing or writing it
// meanwhile would lose their change, and the readings would be another file's.
std::string replaceWith(TempCopy& tmp, const Target& t, const TagWrite& what,
                        const std::string& changed) {
  if (::fsync(tmp.fd()) != 0) return "cannot write the copy to disk: " + errnoText(errno);
  if (const int e = tmp.close(); e != 0) return "cannot write the copy to disk: " + errnoText(e);
  if (what.hook) what.hook(TagWriteStage::Flushed);
  struct stat now {};
  if (::stat(t.real.c_str(), &now) != 0 || !(FileIdentity::of(now) == FileIdentity::of(t.st)))
    return changed;
  if (::rename(tmp.path().c_str(), t.real.c_str()) != 0)
    return "cannot replace the file: " + errnoText(errno);
  tmp.kept();
  return "";
}

}  // namespace

// In steps: the file and its tags as they are; the copy, filled, read back and
// given everything of the file; then, if the name still stands for the file
// that was read, the copy takes its place.
TagWriteResult writeTags(const std::string& path, const TagWrite& what) {
  silenceTagLib();
  TagWriteResult res;
  const std::string changed = what.analysed ? "the file changed while it was analysed"
                                            : "the file changed while its tags were written";
  Target t;
  if (std::string why = openTarget(path, what, changed, t); !why.empty()) {
    res.error = why;
    return res;
  }
  const struct stat& st = t.st;

  const TagFormat format = sniff(t.orig.get());
  Before b;
  if (std::string why = readBefore(t.orig.get(), format, what, b); !why.empty()) {
    res.error = why;
    return res;
  }
  const TagFields& want = b.want;
  res.written = b.fields;  // on any failure from here, what the file still says
  if ((want.key.empty() || want.key == b.fields.key) &&
      (want.bpm.empty() || want.bpm == b.fields.bpm)) {
    if (!want.key.empty()) res.written.key = want.key;
    if (!want.bpm.empty()) res.written.bpm = want.bpm;
    return res;  // nothing new to say: the file is left alone
  }

  Attrs attrs;
  if (std::string why = readRest(t, attrs); !why.empty()) {
    res.error = why;
    return res;
  }

  TempCopy tmp;
  if (const int e = tmp.create(t.dir, t.base); e != 0) {
    res.error = "cannot make a copy in the folder: " + errnoText(e);
    return res;
  }
  if (std::string why = fillCopy(t, format, what, want, tmp); !why.empty()) {
    res.error = why;
    return res;
  }
  if (std::string why = checkCopy(tmp.fd(), format, b); !why.empty()) {
    res.error = why;
    return res;
  }
  if (what.hook) what.hook(TagWriteStage::Tagged);
  if (std::string why = carryOver(st, attrs, tmp.fd()); !why.empty()) {
    res.error = why;
    return res;
  }
  if (std::string why = replaceWith(tmp, t, what, changed); !why.empty()) {
    res.error = why;
    return res;
  }
  if (!want.key.empty()) res.written.key = want.key;
  if (!want.bpm.empty()) res.written.bpm = want.bpm;
  // The rename itself on disk.
  Fd d(::open(t.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  res.changed = true;
  return res;
}

}  // namespace tavrin
