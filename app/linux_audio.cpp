// Until the sound-server backend joins the build, every stream says plainly that
// this build cannot capture, and the window shows it as "No audio".
#include "app/linux_audio.h"

namespace tavrin {
namespace {

class Unavailable final : public LoopbackStream {
 public:
  std::optional<hrError> open(mixFormat&) override {
    return hrError{"Capturing audio (not in this build)", 0x80004001};  // E_NOTIMPL
  }
  std::optional<hrError> next(loopbackPacket&, bool& got) override {
    got = false;
    return std::nullopt;
  }
  void release(const loopbackPacket&) override {}
  bool defaultChanged() override { return false; }
};

class NoBackend final : public LoopbackBackend {
 public:
  std::unique_ptr<LoopbackStream> newStream() override { return std::make_unique<Unavailable>(); }
};

}  // namespace

std::unique_ptr<LoopbackBackend> makeLinuxLoopback() {
  return std::make_unique<NoBackend>();
}

}  // namespace tavrin
