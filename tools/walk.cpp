/*
 * Turns arguments into one list of paths: stat() decides whether each is a folder to walk or a
 * path to append unchecked. One Walker serves the whole list, so the folders it has visited are
 * remembered from one argument to the next. Inside a folder the name and the file type decide, and
 * what they turn away is only counted. A folder that cannot be read becomes a problem entry and
 * the walk goes on.
 */
#include "tools/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace tavrin {

namespace {

// The extensions FFmpeg reads for the formats a DJ library holds.
constexpr std::string_view kAudioExtensions[] = {
    "wav", "wave", "aif", "aiff", "aifc", "flac", "m4a", "aac", "mp3", "ogg", "oga", "opus", "wma"};

using FolderId = std::pair<dev_t, ino_t>;

class Walker {
 public:
  Walker(WalkResult& r, const std::function<void(std::size_t)>& found) : r_(r), found_(found) {}

  void walk(const std::string& dir, const struct stat& st) {
    // Entered before the descent, so a link back to a folder still being walked is refused too.
    if (!seen_.insert({st.st_dev, st.st_ino}).second) return;  // a loop, or a second way in
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      r_.problems.push_back({dir, std::string("cannot read the folder: ") + std::strerror(errno)});
      return;
    }
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error; only errno, zeroed before each call,
    // tells them apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    // Saved before closedir() can overwrite it. Names read before the error are still walked.
    const int readError = errno;
    ::closedir(d);
    if (readError != 0) {
      r_.problems.push_back(
          {dir, std::string("cannot read the folder: ") + std::strerror(readError)});
    }
    // Byte order of the names: stable, and independent of the locale.
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    for (const std::string& n : names) {
      const std::string p = prefix + n;
      struct stat s {};
      if (::stat(p.c_str(), &s) != 0) {
        // A dangling link: audio by its name, so the decoder says what is wrong.
        if (isAudioName(n)) {
          add(p);
        } else {
          ++r_.skipped;
        }
        continue;
      }
      if (S_ISDIR(s.st_mode)) {
        walk(p, s);
      } else if (S_ISREG(s.st_mode) && isAudioName(n)) {
        add(p);
      } else {
        ++r_.skipped;  // not audio by its name, or a pipe, socket or device inside a folder
      }
    }
  }

  void add(const std::string& p) {
    r_.files.push_back(p);
    // With 130 files this reports 64 and 128, and expandArguments() adds the final 130.
    if (found_ && r_.files.size() % 64 == 0) found_(r_.files.size());
  }

 private:
  WalkResult& r_;
  const std::function<void(std::size_t)>& found_;
  std::set<FolderId> seen_;
};

}  // namespace

bool isAudioName(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".mp3" is refused, "a.b.MP3" is taken.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view known : kAudioExtensions) {
    if (ext.size() == known.size() &&
        std::equal(ext.begin(), ext.end(), known.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

WalkResult expandArguments(const std::vector<std::string>& args,
                           const std::function<void(std::size_t)>& found) {
  WalkResult r;
  Walker w(r, found);
  for (const std::string& a : args) {
    struct stat s {};
    if (::stat(a.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
      r.anyFolder = true;
      w.walk(a, s);
    } else {
      // The extension is not asked about here, and a file given twice is listed twice, since only
      // folders are remembered.
      w.add(a);
    }
  }
  if (found) found(r.files.size());
  return r;
}

}  // namespace tavrin
