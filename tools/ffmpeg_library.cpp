// Opening FFmpeg's libraries by their major versions, and their log.
#include "tools/ffmpeg_library.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tools/sound_file.h"

namespace tavrin {
namespace ff {

// Each pointer is null until load fills it, so none may be called before load succeeds. decltype
// only takes the type from FFmpeg's header and needs no linked library.
#define TAVRIN_DEFINE(lib, name) decltype(&::name) name = nullptr;
TAVRIN_FFMPEG_FUNCTIONS(TAVRIN_DEFINE)
#undef TAVRIN_DEFINE

#define TAVRIN_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

bool load(std::string& reason) {
  static std::mutex mu;
  static bool loaded = false;
  static std::string lasting;
  std::lock_guard<std::mutex> lk(mu);
  if (loaded) return true;
  if (!lasting.empty()) {
    reason = lasting;
    return false;
  }
  // Opened in order of dependency, stopping at the first failure, so that dlerror below tells
  // about that one.
  void* avutil = ::dlopen(TAVRIN_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* avcodec =
      avutil ? ::dlopen(TAVRIN_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL)
             : nullptr;
  void* avformat =
      avcodec ? ::dlopen(TAVRIN_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL)
              : nullptr;
  if (avformat == nullptr) {
    const char* e = ::dlerror();
    reason = std::string("FFmpeg's libraries cannot be loaded: ") + (e ? e : "unknown error");
    // What did load goes again, to be loaded whole next time.
    if (avcodec != nullptr) ::dlclose(avcodec);
    if (avutil != nullptr) ::dlclose(avutil);
    return false;
  }
// `lib` expands to the local handle of the same name. Only the first missing function is kept in
// `lasting`, which makes later calls fail without trying again.
#define TAVRIN_RESOLVE(lib, name)                                  \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  if (name == nullptr && lasting.empty()) lasting = "FFmpeg's libraries lack " #name;
  TAVRIN_FFMPEG_FUNCTIONS(TAVRIN_RESOLVE)
#undef TAVRIN_RESOLVE
  if (!lasting.empty()) {
    reason = lasting;
    return false;
  }
  loaded = true;
  return true;
}

namespace {

thread_local DecoderLog* tCurrentLog = nullptr;

void logToFile(void* /*avcl*/, int level, const char* fmt, va_list vl) {
  // Higher levels are less severe, so only errors and worse pass.
  if (level > AV_LOG_ERROR || tCurrentLog == nullptr) return;
  char buf[512];
  // Cuts longer messages to 511 characters.
  std::vsnprintf(buf, sizeof buf, fmt, vl);
  tCurrentLog->add(buf);
}

}  // namespace

void captureLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(logToFile); });
}

// Keeps the previous log so that scopes can nest; they must end on the thread that made them, in
// reverse order.
LogScope::LogScope(DecoderLog* log) : prev_(tCurrentLog) {
  tCurrentLog = log;
}
LogScope::~LogScope() {
  tCurrentLog = prev_;
}

}  // namespace ff
}  // namespace tavrin
