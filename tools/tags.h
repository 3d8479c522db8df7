#pragma once
// Key and tempo in a file's own tags, where DJ software reads them, written with
// TagLib:
//   MP3, WAV, AIFF      ID3v2 frames TKEY and TBPM (whole number)
//   FLAC, Ogg, Opus     Vorbis comments INITIALKEY and BPM (one decimal kept)
//   M4A                 the tempo atom tmpo (whole number) and the free-form
//                       atom ----:com.apple.iTunes:initialkey
//   WMA                 the attributes WM/InitialKey and WM/BeatsPerMinute
// The format is told by the file's first bytes, not by its name.
//
// A file is never written in place: the tags go into a copy in the same folder,
// which is given the original's owner, group, extended attributes (ACLs among
// them) and mode, flushed to disk and then renamed over the original in one
// step. What cannot be carried over is a reason to leave the file alone.
// Whatever fails, and wherever the process stops, the original stays as it was
// (at worst a hidden ".NAME.tavrin-XXXXXX" copy is left beside it). Reading tags
// opens the file for reading only. docs/tagging.md has the details.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "analysis/analyzer.h"

namespace tavrin {

enum class KeyNotation { Standard, Camelot };

// The key as it goes into a tag: «Am», «F#», «Ebm» (standard) or «8A» (Camelot).
std::string keyTagText(const KeyResult& key, KeyNotation notation);

// Key and tempo as texts in a file's tags; empty when absent.
struct TagFields {
  std::string key;
  std::string bpm;
};

// What one file's tags say now. Sets `error` (and returns nothing) when the
// file's tags cannot be read.
std::optional<TagFields> readTagFields(const std::string& path, std::string& error);

// Which file a name stood for when it was opened: a file replaced (another inode)
// or changed (size, modification or change time) since then is another file.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  static FileIdentity of(const struct stat& st);
  bool operator==(const FileIdentity& o) const;
};

// Where a tag write has got to, for tests that stop the process at each point.
enum class TagWriteStage {
  Copied,   // the copy holds the original's bytes
  Tagged,   // the copy holds the new tags
  Flushed,  // the copy is on disk with the original's owner, attributes and mode; the
            // last check that the original is unchanged and the rename are next
};

struct TagWrite {
  std::optional<KeyResult> key;  // what exists is written; the other field is left alone
  std::optional<double> bpm;
  KeyNotation notation = KeyNotation::Standard;
  // The file as the analysis opened it: when set, a file that is no longer that
  // one is refused ("the file changed while it was analysed").
  std::optional<FileIdentity> analysed;
  std::function<void(TagWriteStage)> hook;  // tests only
};

struct TagWriteResult {
  std::string error;     // why nothing was written (empty on success)
  TagFields written;     // the texts in the file afterwards, as DJ software reads them
  bool changed = false;  // false when the tags already said this (the file is not touched)
};

// Writes the key and tempo into the file's tags, safely (see above).
TagWriteResult writeTags(const std::string& path, const TagWrite& what);

}  // namespace tavrin
