#pragma once
// The Linux program's sound-server backend behind the capture side's loopback
// seam (capture/loopback.h).
#include <memory>

#include "capture/loopback.h"

namespace tavrin {

std::unique_ptr<LoopbackBackend> makeLinuxLoopback();

}  // namespace tavrin
