#pragma once
// Replacing a file by a changed copy of it without losing anything of it: the
// copy beside the original, its contents, its extended attributes (the ACL among
// them), its owner, and the checks that the folder and the file may be written.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tavrin {

std::string errnoText(int e);

// A descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Takes `fd` in place of the one held, which is closed.
  void reset(int fd);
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
  ~TempCopy();
  // Creates ".NAME.tavrin-XXXXXX" in `dir`; returns the errno on failure.
  int create(const std::string& dir, const std::string& base);
  int fd() const { return fd_->get(); }
  // Closes the copy's descriptor; returns 0 or the errno (a late write error).
  int close();
  const std::string& path() const { return path_; }
  void kept() { path_.clear(); }

 private:
  std::unique_ptr<Fd> fd_;
  std::string path_;
};

// Copies all of `from` (size bytes) into `to`. Returns 0 or the errno.
int copyAll(int from, int to, std::int64_t size);

// Every extended attribute of a file that the process can see, name to value:
// user.*, security.*, the POSIX ACL (system.posix_acl_access), and trusted.*
// for root. Returns 0 or the errno, with the attribute it failed on in `failed`.
using Attrs = std::map<std::string, std::string>;
int readAttrs(int fd, Attrs& out, std::string& failed);

// Makes the copy's extended attributes exactly the original's: the ones it has
// from its creation (a folder's default ACL, a security label) that the original
// lacks are removed, the rest set. Returns the reason it could not, or "".
std::string copyAttrs(const Attrs& want, int to);

// "alice:staff" for a uid and gid (numbers where they have no name).
std::string ownerText(uid_t uid, gid_t gid);

// Whether the file or folder may be written: its write bits say what the owner
// wants, even to root, who passes access().
bool writable(const struct stat& st, const std::string& path);

}  // namespace tavrin
