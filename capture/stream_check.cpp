/*
 * Checks a stream's channel count before its rate, so a format wrong in both reports only its
 * channels.
 */
#include "capture/stream_check.h"

namespace tavrin {

std::string layoutRefusal(const StreamFormat& fmt) {
  if (fmt.channels == 0) return "Unsupported channel count: 0";
  if (fmt.rate < kMinStreamRate || fmt.rate > kMaxStreamRate) {
    return "Unsupported sample rate: " + std::to_string(fmt.rate) + " Hz";
  }
  return {};
}

}  // namespace tavrin
