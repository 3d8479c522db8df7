// What writing key and tempo into a file leaves alone: its disk use, extended
// attributes, ACL, mode and owner, and the file itself when it changed while it
// was analysed; what a full disk, a silent FIFO and a failed load of FFmpeg's
// libraries make the program say. Each case on the file system that shows it: a
// tmpfs, ext4 and ext2 (no fallocate) images mounted here, and a second user.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "testmusic/synth.h"
#include "tools/cli.h"
#include "tools/file_analysis.h"
#include "tools/sound_file.h"
#include "tools/support/tool_files.h"
#include "tools/tags.h"

namespace tavrin {
namespace {

using testing::lines;
using testing::readBytes;
using testing::runCommand;
using testing::ScratchDir;
using testing::writeBytes;

// Scratch folders on tmpfs, as in the other tag tests (fsync is slow on a busy disk).
const bool kOnTmpfs = [] {
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
    return true;
  }
  return false;
}();

constexpr uid_t kNobody = 65534;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif

// ------------------------------------------------------------------ fixtures

// A file system of its own, mounted on a folder for one test and unmounted at the
// end: a tmpfs of a given size, or an ext2/ext4 image through a loop device.
class Mount {
 public:
  // Leaves why() non-empty when it cannot be mounted here.
  Mount(const ScratchDir& dir, const std::string& type, std::int64_t kib) {
    at_ = dir.path("mnt-" + type);
    std::filesystem::create_directory(at_);
    if (::geteuid() != 0) {
      why_ = "mounting a " + type + " needs root";
      return;
    }
    if (type == "tmpfs") {
      const std::string opts = "size=" + std::to_string(kib) + "k,mode=0755";
      if (::mount("tavrin-test", at_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        why_ = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
        return;
      }
    } else {
      const std::string image = dir.path(type + ".img");
      // 1 KiB blocks and no blocks kept back for root: the space is exactly what is counted.
      const auto mk = runCommand(
          {"mkfs." + type, "-q", "-F", "-b", "1024", "-m", "0", image, std::to_string(kib)});
      if (mk.status != 0) {
        why_ = "mkfs." + type + " failed: " + mk.err;
        return;
      }
      const auto m = runCommand({"mount", "-o", "loop", image, at_});
      if (m.status != 0) {
        why_ = "cannot mount an " + type + " image through a loop device: " + m.err;
        return;
      }
    }
    mounted_ = true;
  }
  ~Mount() {
    if (mounted_ && ::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  const std::string& why() const { return why_; }
  std::string path(const std::string& name) const { return at_ + "/" + name; }

 private:
  std::string at_;
  std::string why_;
  bool mounted_ = false;
};

using Attrs = std::map<std::string, std::string>;

// Every extended attribute of the file, name to value (the ACL among them).
Attrs attrsOf(const std::string& path) {
  Attrs a;
  std::vector<char> names(1 << 16);
  const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  if (n <= 0) return a;
  for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::string v(1 << 16, '\0');
    const ssize_t k = ::getxattr(path.c_str(), name.c_str(), v.data(), v.size());
    v.resize(k < 0 ? 0 : static_cast<std::size_t>(k));
    a[name] = v;
  }
  return a;
}

// All a user could tell about a file apart from its tags.
struct Look {
  std::string bytes;
  Attrs attrs;
  std::string acl;  // getfacl's text
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  blkcnt_t blocks = 0;
};

Look lookAt(const std::string& path) {
  Look l;
  l.bytes = readBytes(path);
  l.attrs = attrsOf(path);
  l.acl = runCommand({"getfacl", "-p", "-n", "-E", path}).out;
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  l.mode = st.st_mode & 07777;
  l.uid = st.st_uid;
  l.gid = st.st_gid;
  l.blocks = st.st_blocks;
  return l;
}

void expectSameBesidesTags(const Look& before, const Look& after) {
  EXPECT_EQ(after.attrs, before.attrs);
  EXPECT_EQ(after.acl, before.acl);
  EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " against " << before.mode;
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(after.gid, before.gid);
}

void expectUntouched(const Look& before, const std::string& path) {
  const Look after = lookAt(path);
  EXPECT_TRUE(after.bytes == before.bytes) << path << " changed";
  expectSameBesidesTags(before, after);
  EXPECT_EQ(after.blocks, before.blocks);
}

// The disk use of a plain file holding `bytes`, written and flushed in `dir`.
blkcnt_t plainBlocks(const std::string& dir, const std::string& bytes) {
  const std::string p = dir + "/plain-copy";
  writeBytes(p, bytes);
  const int fd = ::open(p.c_str(), O_RDONLY);
  ::fsync(fd);
  struct stat st {};
  ::fstat(fd, &st);
  ::close(fd);
  std::filesystem::remove(p);
  return st.st_blocks;
}

// Names in a folder that are hidden copies left by a tag write.
std::vector<std::string> leftCopies(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(".tavrin-") != std::string::npos) v.push_back(n);
  }
  return v;
}

KeyResult key(std::int64_t tonic, bool minor) {
  KeyResult k{};
  k.Tonic = tonic;
  k.Minor = minor;
  return k;
}

TagWrite amAt128() {
  TagWrite w;
  w.key = key(9, true);
  w.bpm = 128;
  return w;
}

// A minor at 128 BPM as WAV, and made from it with ffmpeg ("" keeps the WAV).
std::string makeMusic(const std::string& path, double seconds, const std::string& codec = "",
                      std::int64_t tonic = 9) {
  MusicSpec spec;
  spec.seconds = seconds;
  spec.tonic = tonic;
  if (codec.empty()) {
    testing::writeMusic(path, spec, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
  } else {
    const std::string wav = path + ".master.wav";
    testing::writeMusic(wav, spec, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    testing::ffmpegConvert(wav, path, {"-c:a", codec});
    std::filesystem::remove(wav);
  }
  return path;
}

bool ffmpegLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libavformat.so") != std::string::npos) return true;
  }
  return false;
}

// ------------------------------------------------------------------- tests

// A failed load of FFmpeg's libraries is not remembered: the next file that
// needs them loads them. (First in this file: FFmpeg must not be loaded yet.)
TEST(FfmpegLoad, AFailedLoadIsTriedAgain) {
  if (ffmpegLoaded()) GTEST_SKIP() << "FFmpeg is loaded already in this process (run alone)";
  ScratchDir dir;
  const std::string mp3 = makeMusic(dir.path("song.mp3"), 1, "libmp3lame");
  struct Case {
    const char* what;
    int resource;
  };
  // Too many open files, and (as `ulimit -v` does) too little address space.
  for (const Case& c : {Case{"open files", RLIMIT_NOFILE}, Case{"address space", RLIMIT_AS}}) {
    SCOPED_TRACE(c.what);
    if (c.resource == RLIMIT_AS && kAsan) {
      // (AddressSanitizer keeps terabytes of shadow memory reserved.)
      std::printf("skipped the address-space limit: AddressSanitizer cannot run under one\n");
      continue;
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child loads for the first time under the limit, then without it.
      struct rlimit was {};
      ::getrlimit(c.resource, &was);
      struct rlimit tight = was;
      if (c.resource == RLIMIT_NOFILE) {
        // Room for the file's own descriptor and none for the libraries.
        int free1 = -1;
        for (int fd = 0; fd < 1024; ++fd) {
          if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            if (free1 < 0) {
              free1 = fd;
            } else {
              tight.rlim_cur = static_cast<rlim_t>(fd);
              break;
            }
          }
        }
      } else {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
          if (line.starts_with("VmSize:")) tight.rlim_cur = std::stoull(line.substr(7)) * 1024;
        }
        tight.rlim_cur += 1 << 20;
      }
      std::string said;
      ::setrlimit(c.resource, &tight);
      std::string why;
      auto f = SoundFile::open(mp3, why);
      said += (f ? std::string("opened") : why) + "\n";
      f.reset();
      ::setrlimit(c.resource, &was);
      f = SoundFile::open(mp3, why);
      std::vector<float> block(441);
      said += f && f->readMono(block) > 0 ? "opened\n" : why + "\n";
      ::write(out[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const auto l = lines(said);
    ASSERT_EQ(l.size(), 2u) << said;
    EXPECT_TRUE(l[0].starts_with("FFmpeg's libraries cannot be loaded: ")) << l[0];
    EXPECT_EQ(l[1], "opened");
  }
}

// The tagged file takes the disk space its content needs: the room reserved
// for the copy does not stay allocated past its end (it was 1 MiB a file).
TEST(TagsKeep, DiskUseOfAPlainFile) {
  ScratchDir dir;
  struct Fs {
    const char* type;  // "" for the scratch folder itself (tmpfs)
    std::int64_t kib;
  };
  for (const Fs& fs : {Fs{"", 0}, Fs{"tmpfs", 16384}, Fs{"ext4", 16384}, Fs{"ext2", 8192}}) {
    SCOPED_TRACE(fs.type[0] ? fs.type : "scratch folder");
    std::unique_ptr<Mount> m;
    std::string at = dir.path("");
    if (fs.type[0] != 0) {
      m = std::make_unique<Mount>(dir, fs.type, fs.kib);
      if (!m->why().empty()) {
        std::printf("skipped %s: %s\n", fs.type, m->why().c_str());
        continue;
      }
      at = m->path("");
    }
    for (const char* codec : {"", "libvorbis", "libmp3lame"}) {
      SCOPED_TRACE(codec[0] ? codec : "WAV");
      const std::string ext = codec[0] == 0 ? "wav" : codec[3] == 'v' ? "ogg" : "mp3";
      const std::string p = makeMusic(at + "/song." + ext, 2, codec);
      const Look before = lookAt(p);
      const TagWriteResult r = writeTags(p, amAt128());
      ASSERT_EQ(r.error, "");
      ASSERT_TRUE(r.changed);
      const Look after = lookAt(p);
      expectSameBesidesTags(before, after);
      EXPECT_LE(after.blocks, plainBlocks(at, after.bytes))
          << "a file of " << after.bytes.size() << " bytes";
      EXPECT_EQ(leftCopies(at), std::vector<std::string>{});
      std::filesystem::remove(p);
    }
  }
}

// Extended attributes of every namespace root may write, the ACL with its
// mask, special mode bits and another user's ownership all stay exactly; a
// folder's default ACL does not creep onto the copy.
TEST(TagsKeep, AttributesAclModeAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "trusted attributes and another owner need root";
  ScratchDir dir;
  Mount ext4(dir, "ext4", 8192);
  struct Case {
    const char* what;
    std::vector<std::string> setup;  // shell commands; $f is the file, $d its folder
  };
  const std::vector<Case> cases = {
      {"user, trusted and security attributes",
       {"setfattr -n user.comment -v 'from the shop' \"$f\"",
        "setfattr -n trusted.tavrin-test -v 0x00ff00 \"$f\"",
        "setfattr -n security.tavrin-test -v label \"$f\"", "chmod 0640 \"$f\""}},
      {"an ACL entry for another user: the mask stays rw-, the group r--",
       {"chmod 0644 \"$f\"", "setfacl -m u:nobody:rw- \"$f\"", "setfattr -n user.x -v 1 \"$f\""}},
      {"a folder's default ACL, the file with none",
       {"chmod 0604 \"$f\"", "setfacl -d -m u:nobody:rwx,g::rwx,o::rwx \"$d\""}},
      {"a folder's default ACL, the file with its own",
       {"setfacl -d -m u:nobody:rwx \"$d\"", "setfacl -m u:daemon:r--,g::---,m::rw- \"$f\""}},
      {"set-id bits and another owner", {"chown 65534:65534 \"$f\"", "chmod 6754 \"$f\""}},
  };
  for (const bool onExt4 : {false, true}) {
    if (onExt4 && !ext4.why().empty()) {
      std::printf("skipped ext4: %s\n", ext4.why().c_str());
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (onExt4 ? " on ext4" : " on tmpfs"));
      const std::string folder = onExt4 ? ext4.path("f") : dir.path("f");
      std::filesystem::create_directory(folder);
      const std::string p = makeMusic(folder + "/song.wav", 1);
      std::string script = "f='" + p + "'; d='" + folder + "'; set -e";
      for (const std::string& s : c.setup) script += "; " + s;
      const auto set = runCommand({"sh", "-c", script});
      ASSERT_EQ(set.status, 0) << set.err;
      const Look before = lookAt(p);
      const TagWriteResult r = writeTags(p, amAt128());
      ASSERT_EQ(r.error, "");
      EXPECT_TRUE(r.changed);
      const Look after = lookAt(p);
      EXPECT_NE(after.bytes, before.bytes);
      expectSameBesidesTags(before, after);
      EXPECT_EQ(leftCopies(folder), std::vector<std::string>{});
      std::filesystem::remove_all(folder);
    }
  }
}

// A second user (nobody, through setpriv) tagging files in a folder open to
// all: a file of theirs keeps its owner; root's file, which their copy could
// not be given back to, is refused and left exactly as it was; so is their own
// file whose capability attribute only root may set.
TEST(TagsKeep, AnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of two users needs root";
  ScratchDir dir;
  ::chmod(dir.path("").c_str(), 0755);
  const std::string folder = dir.path("shared");
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  const auto probe = runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 TAVRIN_ANALYZE_EXE, "--help"});
  if (probe.status != 0)
    GTEST_SKIP() << "the user nobody cannot run " << TAVRIN_ANALYZE_EXE << ": " << probe.err;

  const std::string mine = makeMusic(folder + "/nobodys.wav", 8);
  ::chown(mine.c_str(), kNobody, kNobody);
  const std::string roots = makeMusic(folder + "/roots.wav", 8);
  ::chmod(roots.c_str(), 0666);
  ::setxattr(roots.c_str(), "user.comment", "root's", 6, 0);
  const std::string capable = makeMusic(folder + "/capable.wav", 8);
  ::chown(capable.c_str(), kNobody, kNobody);
  // A file capability (revision 2, effective): CAP_NET_BIND_SERVICE.
  const unsigned char cap[20] = {0x01, 0, 0, 0x02, 0x00, 0x04, 0, 0, 0, 0,
                                 0,    0, 0, 0,    0,    0,    0, 0, 0, 0};
  ASSERT_EQ(::setxattr(capable.c_str(), "security.capability", cap, sizeof cap, 0), 0)
      << std::strerror(errno);
  const Look mineBefore = lookAt(mine);
  const Look rootsBefore = lookAt(roots);
  const Look capableBefore = lookAt(capable);

  const auto r =
      runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TAVRIN_ANALYZE_EXE,
                  "--write-tags", "--jobs", "1", capable, mine, roots});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "tavrin-analyze: " + capable +
                ": tags not written: cannot carry over the extended attribute "
                "security.capability: Operation not permitted\n"
                "tavrin-analyze: " +
                roots +
                ": tags not written: a copy cannot be given the file's owner and group "
                "(root:root): Operation not permitted\n"
                "tavrin-analyze: 3 analysed; tags: 1 written, 2 not written; skipped: 0 already "
                "tagged, 0 not audio\n");
  expectUntouched(rootsBefore, roots);
  expectUntouched(capableBefore, capable);
  const Look mineAfter = lookAt(mine);
  EXPECT_NE(mineAfter.bytes, mineBefore.bytes);
  expectSameBesidesTags(mineBefore, mineAfter);
  std::string why;
  const auto fields = readTagFields(mine, why);
  ASSERT_TRUE(fields) << why;
  EXPECT_EQ(fields->key, "Am");
  EXPECT_EQ(leftCopies(folder), std::vector<std::string>{});
}

// The file written is the file analysed: replaced (mv) or written to while it
// was analysed, or replaced just before the rename, it is refused and whatever
// now stands at its name is left as it is.
TEST(TagsKeep, FileChangedWhileAnalysed) {
  ScratchDir dir;
  struct Case {
    const char* what;
    bool beforeRename;  // else during the analysis
    std::function<void(const std::string& path, const std::string& other)> change;
  };
  const std::vector<Case> cases = {
      {"replaced by another file (mv) during the analysis", false,
       [](const std::string& p, const std::string& o) { std::filesystem::rename(o, p); }},
      {"one byte rewritten in place during the analysis", false,
       [](const std::string& p, const std::string&) {
         const int fd = ::open(p.c_str(), O_RDWR);
         char c = 0;
         ::pread(fd, &c, 1, 100);
         ::pwrite(fd, &c, 1, 100);
         ::close(fd);
       }},
      {"its permissions changed during the analysis (the change time)", false,
       [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 0600); }},
      {"replaced by another file just before the rename", true,
       [](const std::string& p, const std::string& o) { std::filesystem::rename(o, p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = makeMusic(dir.path("song.wav"), 8);
    const std::string other = makeMusic(dir.path("other.wav"), 8, "", 2);  // D minor
    const std::string otherBytes = readBytes(other);
    CliOptions opt;
    opt.writeTags = true;
    AnalyzeOptions aopt;
    bool changed = false;
    FileReport r;
    if (!c.beforeRename) {
      aopt.progress = [&](double) {
        if (!changed) c.change(p, other);
        changed = true;
      };
      r = analyzeAndTag(p, opt, aopt);
    } else {
      r = analyzeFile(p, aopt);
      ASSERT_EQ(r.error, "");
      TagWrite w = amAt128();
      w.analysed = r.identity;
      w.hook = [&](TagWriteStage s) {
        if (s == TagWriteStage::Flushed) c.change(p, other);
        changed = true;
      };
      r.tags = writeTags(p, w);
    }
    ASSERT_TRUE(changed);
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.tags);
    EXPECT_EQ(r.tags->error, "the file changed while it was analysed");
    EXPECT_FALSE(r.tags->changed);
    if (!std::filesystem::exists(other)) {
      EXPECT_TRUE(readBytes(p) == otherBytes);
    }
    std::string why;
    const auto fields = readTagFields(p, why);
    ASSERT_TRUE(fields) << why;
    EXPECT_EQ(fields->key, "");
    EXPECT_EQ(leftCopies(dir.path("")), std::vector<std::string>{});
    std::filesystem::remove(p);
    std::filesystem::remove(other);
  }
}

// Space running out anywhere says "No space left on device": for the
// reservation (tmpfs), for the copy itself and, on ext2, which reserves
// nothing, inside the tag write after a copy that just fitted. The original
// keeps its bytes, attributes, mode and disk use, and no copy stays.
TEST(TagsKeep, FullDiskIsSaidSo) {
  ScratchDir dir;
  struct Case {
    const char* what;
    const char* type;
    std::int64_t kib;
    bool copyFits;  // free space left for exactly a copy of the file
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tmpfs with no room for the copy", "tmpfs", 64, false,
       "cannot copy the file: No space left on device"},
      {"ext2 with no room for the copy", "ext2", 256, false,
       "cannot copy the file: No space left on device"},
      {"ext2 with room for the copy and not for the tags", "ext2", 256, true,
       "cannot write the tags into the copy: No space left on device"},
  };
  std::string skipped;
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mount m(dir, c.type, c.kib);
    if (!m.why().empty()) {
      std::printf("skipped %s: %s\n", c.what, m.why().c_str());
      skipped = m.why();
      continue;
    }
    // An MP3: a new ID3v2 tag goes in front with 1 KiB of padding, more than
    // the last block of the copy can have spare.
    const std::string made = makeMusic(dir.path("song.mp3"), 2, "libmp3lame");
    const std::string p = m.path("song.mp3");
    std::filesystem::copy_file(made, p);
    std::filesystem::remove(made);
    ::setxattr(p.c_str(), "user.comment", "kept", 4, 0);
    ::chmod(p.c_str(), 0640);
    const std::string room = m.path("room");
    if (c.copyFits) std::filesystem::copy_file(p, room);  // holds the copy's blocks for now
    {
      // Fill the rest.
      std::ofstream fill(m.path("filler"), std::ios::binary);
      const std::string block(1024, 'x');
      while (fill.write(block.data(), block.size()) && fill.flush()) {
      }
    }
    if (c.copyFits) std::filesystem::remove(room);
    const Look before = lookAt(p);
    const TagWriteResult r = writeTags(p, amAt128());
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.changed);
    expectUntouched(before, p);
    EXPECT_EQ(leftCopies(m.path("")), std::vector<std::string>{});
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << skipped;
}

// A FIFO nobody writes to: the program says once that it waits for data on it,
// and with two jobs the other files are analysed and tagged meanwhile; their
// results follow the FIFO's, in the order given, once it has had its data.
TEST(TagsKeep, SilentFifoHoldsBackOnlyWhatFollowsIt) {
  ScratchDir dir;
  const std::string fifo = dir.path("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string a = makeMusic(dir.path("a.wav"), 8);
  const std::string b = makeMusic(dir.path("b.wav"), 8);
  const std::string out = dir.path("out.txt"), err = dir.path("err.txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execl(TAVRIN_ANALYZE_EXE, "tavrin-analyze", "--write-tags", "--jobs", "2", fifo.c_str(),
            a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};

  // Both other files tagged, and the FIFO announced, while the FIFO has no writer.
  const auto tagged = [](const std::string& p) {
    std::string why;
    const auto f = readTagFields(p, why);
    return f && !f->key.empty();
  };
  const std::string waiting = "tavrin-analyze: " + fifo + ": waiting for data\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(tagged(a) && tagged(b) && readBytes(err) == waiting) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(readBytes(err), waiting);
  EXPECT_TRUE(tagged(a));
  EXPECT_TRUE(tagged(b));
  EXPECT_EQ(readBytes(out), "");  // the FIFO's result comes first

  // Now the FIFO gets a short file; the results follow in order.
  const std::string song = readBytes(makeMusic(dir.path("for-fifo.wav"), 2));
  {
    std::ofstream w(fifo, std::ios::binary);
    w.write(song.data(), static_cast<std::streamsize>(song.size()));
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  reap.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);  // a FIFO has no file for tags
  const auto got = lines(readBytes(out));
  ASSERT_EQ(got.size(), 3u) << readBytes(out);
  EXPECT_TRUE(got[0].starts_with(fifo + ": Am")) << got[0];
  EXPECT_TRUE(got[1].starts_with(a + ": Am")) << got[1];
  EXPECT_TRUE(got[2].starts_with(b + ": Am")) << got[2];
  const auto said = lines(readBytes(err));
  EXPECT_EQ(std::count(said.begin(), said.end(), waiting.substr(0, waiting.size() - 1)), 1);
}

}  // namespace
}  // namespace tavrin
