#pragma once
// Owners that give each platform object and each block of platform memory back
// exactly once.
#include <utility>

#include "capture/wasapi/audio_platform.h"

namespace tavrin {

// If the reference is not null, Release it (the result is ignored).
inline void release(AudioPlatform& audio, ComRef object) {
  if (object != nullptr) audio.Release(object);
}

// Owns one platform object reference: released exactly once, when the owner goes.
// Move-only, no implicit conversions; out-parameters go through receive(), which
// first gives back whatever the owner held, so nothing is overwritten unreleased.
class ComOwner {
 public:
  explicit ComOwner(AudioPlatform& audio) : audio_(&audio) {}
  ComOwner(ComOwner&& o) noexcept : audio_(o.audio_), ref_(std::exchange(o.ref_, nullptr)) {}
  ComOwner& operator=(ComOwner&& o) noexcept {
    if (this != &o) {
      reset();
      audio_ = o.audio_;
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  ComOwner(const ComOwner&) = delete;
  ComOwner& operator=(const ComOwner&) = delete;
  ~ComOwner() { reset(); }

  ComRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  ComRef* receive() {
    reset();
    return &ref_;
  }
  void reset() {
    release(*audio_, ref_);
    ref_ = nullptr;
  }

 private:
  AudioPlatform* audio_;
  ComRef ref_ = nullptr;
};

// Owns one block of platform-allocated memory, freed with CoTaskMemFree exactly once.
template <class T>
class TaskMemOwner {
 public:
  explicit TaskMemOwner(AudioPlatform& audio) : audio_(&audio) {}
  TaskMemOwner(const TaskMemOwner&) = delete;
  TaskMemOwner& operator=(const TaskMemOwner&) = delete;
  ~TaskMemOwner() { reset(); }

  T* get() const { return p_; }
  T** receive() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) audio_->CoTaskMemFree(p_);
    p_ = nullptr;
  }

 private:
  AudioPlatform* audio_;
  T* p_ = nullptr;
};

}  // namespace tavrin
