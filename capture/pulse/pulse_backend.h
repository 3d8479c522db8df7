#pragma once
// The Linux side of the loopback seam: the monitor of the sound server's default
// output (sink), recorded through libpulse. libpulse speaks to PulseAudio and to
// PipeWire's PulseAudio service alike, so this one backend serves both. The
// server is the one libpulse finds by itself (PULSE_SERVER, client.conf, the
// user's runtime folder); a server is never started on the user's behalf.
// capture/pulse/pulse_backend.cpp is the only file that includes libpulse.
#include <memory>

#include "capture/loopback.h"

namespace tavrin {

// Sessions on the sound server: each stream opens its own connection, records the
// default output's monitor as 32-bit float at the sink's own rate and channel
// count, and answers "default changed" from the server's information.
std::unique_ptr<LoopbackBackend> makePulseBackend();

}  // namespace tavrin
