/*
 * Makes a temporary file in a given folder, fills it with another file's bytes and extended
 * attributes, and deletes it on destruction unless kept() was called. TempCopy::create() has to
 * succeed before fd() or close() is used, because it makes the descriptor holder they dereference.
 * Errors travel as errno values with 0 for success, except in copyAttrs, which gives a sentence,
 * empty on success. copyAttrs calls readAttrs on the copy and changes only what differs from the
 * wanted set.
 */
#include "tools/file_rewrite.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrin {

std::string errnoText(int e) {
  return std::strerror(e);
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

TempCopy::~TempCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

int TempCopy::create(const std::string& dir, const std::string& base) {
  std::string name = base.substr(0, std::min<std::size_t>(base.size(), 200));  // room in NAME_MAX
  std::string tmpl = dir + "/." + name + ".tavrin-XXXXXX";
  // The call writes the real name over the X's, so path_ is taken only afterwards; after a failure
  // it stays empty and the destructor unlinks nothing. The longest name is 1 + 200 + 14 = 215
  // bytes.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = std::make_unique<Fd>(fd);
  path_ = tmpl;
  return 0;
}

int TempCopy::close() {
  // Released before closing, so that the Fd destructor cannot close the same number again. A
  // second call finds -1 and returns 0.
  const int f = fd_->release();
  return f >= 0 && ::close(f) != 0 ? errno : 0;
}

int copyAll(int from, int to, std::int64_t size) {
  // Reserve the room first, with some to spare for the tags, so that a full
  // disk shows here and not in the middle of TagLib's writes (what is left of
  // the reservation is released once the tags are in).
  if (::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size + (1 << 20)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    // Where reserving is not supported the copy goes on, and a full disk then shows up in the
    // loops below.
    return errno;
  }
  // Both offsets are advanced by the kernel call itself, so a short copy resumes where it stopped
  // and the fallback can take over midway.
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
      // A write may take only part of the block; the rest is retried from done.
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

int readAttrs(int fd, Attrs& out, std::string& failed) {
  out.clear();
  std::vector<char> names;
  for (;;) {
    const ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) return errno == ENOTSUP ? 0 : errno;  // a file system without them has none
    names.resize(static_cast<std::size_t>(n));
    // With size 0 the call would only report the length needed, so an empty list is not fetched.
    const ssize_t got = n == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;  // ERANGE: one was added meanwhile
  }
  // The list is names each ended by a NUL: "user.a" and "user.b" take 14 bytes and start at 0 and
  // 7.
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

std::string copyAttrs(const Attrs& want, int to) {
  Attrs has;
  std::string name;
  if (const int e = readAttrs(to, has, name); e != 0)
    return "cannot read the copy's extended attribute " + name + ": " + errnoText(e);
  for (const auto& [n, v] : has) {
    // ENODATA means the attribute is already gone, which is the result wanted.
    if (want.count(n) == 0 && ::fremovexattr(to, n.c_str()) != 0 && errno != ENODATA)
      return "cannot remove the extended attribute " + n + " from the copy: " + errnoText(errno);
  }
  for (const auto& [n, v] : want) {
    const auto it = has.find(n);
    // An equal value is not set again, so an attribute the process may not write does no harm if
    // it already matches.
    if (it != has.end() && it->second == v) continue;
    if (::fsetxattr(to, n.c_str(), v.data(), v.size(), 0) != 0)
      return "cannot carry over the extended attribute " + n + ": " + errnoText(errno);
  }
  return "";
}

std::string ownerText(uid_t uid, gid_t gid) {
  std::vector<char> buf(16384);
  std::string s;
  struct passwd pw {};
  struct passwd* pwp = nullptr;
  // A lookup can return 0 and still find no entry, hence the pointer test. The name is copied into
  // s before the group lookup reuses buf.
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
  // Mode 0444 fails the first test whoever asks; access() then also covers a read-only file
  // system.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace tavrin
