// One capture session over a platform's loopback stream: open it, then the 10 ms
// polling loop with its silence fill and default-device check. A stream that can
// wait for packets lets the loop skip the polls at which nothing can happen. The
// stream gives everything back when the session ends, whichever way.
#include "capture/session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/mono_fold.h"

namespace tavrin {

using namespace std::chrono_literals;

namespace {

constexpr auto kGapLimit = 100ms;  // no packets for longer than this: feed zeros
constexpr auto kCheckEvery = 2s;   // how often the default device is asked for again

// Whether any sample of the block is not exactly zero (−0 counts as zero).
bool sounds(std::span<const float> block) {
  return std::any_of(block.begin(), block.end(), [](float v) { return v != 0.0f; });
}

// Whether all n bytes at p are zero. Every sample kind the fold reads is signed
// or float, so such a packet folds to exact zeros, and the fold is skipped: in
// silence most packets are such (a monitor of a silent output).
bool zeroBytes(const std::uint8_t* p, std::size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// Elapsed time as f64 seconds: whole seconds plus the remaining nanoseconds.
double seconds(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) +
         static_cast<double>((d - whole).count()) / 1'000'000'000.0;
}

using std::chrono::nanoseconds;

// Polls follow every kPoll from `last`. The first of them at which more than
// `limit` has passed since `since`, and the first at which at least `limit` has.
nanoseconds firstPollBeyond(nanoseconds last, nanoseconds since, nanoseconds limit) {
  const nanoseconds need = since + limit - last;
  if (need < nanoseconds::zero()) return last + kPoll;
  return last + (need / nanoseconds(kPoll) + 1) * kPoll;
}
nanoseconds firstPollAtLeast(nanoseconds last, nanoseconds since, nanoseconds limit) {
  const nanoseconds need = since + limit - last;
  if (need <= nanoseconds(kPoll)) return last + kPoll;
  return last + ((need + nanoseconds(kPoll) - 1ns) / nanoseconds(kPoll)) * kPoll;
}

}  // namespace

void feedBlock(Exchange& ex, CaptureStream& s, std::span<const float> block) {
  // Inequality, not "one more": any number of presses since the last block gives
  // one Reset and adopts the latest value.
  const std::int64_t g = ex.resetGen.load();
  if (g != s.gen) {
    s.a.reset();
    s.gen = g;
  }
  s.a.feed(block);
  publish(ex, s.a.reading(), s.gen);
}

namespace {

// The analysis a new session goes on with: the carried analyzer itself at the
// same rate, with its reset generation (a Reset pressed meanwhile still applies
// at the next block); at another rate one that stands where it stood.
CaptureStream goOn(CarriedAnalysis&& c, std::uint32_t rate) {
  return CaptureStream{Analyzer::carryOn(std::move(c.s.a), static_cast<double>(rate)), c.s.gen};
}

// Zeros for the n stream samples of a gap nothing came for. They are fed in
// pieces of at most one second, and of a long gap no more than kFillAtMost is
// fed at all: beyond that, zeros change nothing but the silence count, so whole
// hops of the rest are counted (skipSilence) instead of run; the part of a hop
// left over is still fed, so hops stay where they fall. feed cuts hops the same
// way whatever the block lengths.
template <class Feed>
void fillGap(Exchange& ex, CaptureStream& s, std::int64_t n, std::uint32_t rate,
             std::vector<float>& block, Feed&& feed) {
  const std::int64_t maxPiece = rate;
  const std::int64_t fillAtMost = kFillAtMost.count() * static_cast<std::int64_t>(rate);
  // One engine hop in stream samples: a high-rate stream is decimated before the
  // engine, so its hop spans factor × 512 samples of the device.
  const std::int64_t hopInStream = kHop * s.a.decimation();
  std::int64_t skip = 0;  // whole hops counted, not fed
  if (n > fillAtMost) {
    skip = (n - fillAtMost) / hopInStream;
    n -= skip * hopInStream;
  }
  while (n > 0) {
    const std::int64_t k = std::min(n, maxPiece);
    block.assign(static_cast<std::size_t>(k), 0.0f);
    feed(block);
    n -= k;
  }
  if (skip > 0) {
    s.a.skipSilence(skip);
    publish(ex, s.a.reading(), s.gen);
  }
}

// A session's status as it opens: "Listening", unless a change of default
// output is being followed; then the status keeps saying so until the new output
// sounds (kSwitchLimit), and this returns true. After a quiet reopen this writes
// what the status already says.
bool sayListening(Exchange& ex) {
  const CaptureStatus before = readStatus(ex);
  const bool switching = before.capturing && before.statusText == kStatusSwitching;
  if (!switching) setStatus(ex, kStatusListening, true);
  return switching;
}

}  // namespace

SessionEnd captureOnce(Exchange& ex, LoopbackStream& stream, Clock& clock,
                       std::optional<CarriedAnalysis>& carried, const BlockTap& tap) {
  std::optional<CarriedAnalysis> from = std::move(carried);
  carried.reset();

  StreamFormat fmt;
  if (std::optional<CaptureError> err = stream.open(fmt)) return {err, false};

  CaptureStream s =
      from ? goOn(std::move(*from), fmt.rate)
           : CaptureStream{Analyzer::forStream(static_cast<double>(fmt.rate)), ex.resetGen.load()};
  bool switching = sayListening(ex);

  // One buffer for every block of the session, zeroed afresh for each.
  std::vector<float> block;
  auto feed = [&](std::span<const float> b) {
    if (tap) tap(b);
    feedBlock(ex, s, b);
  };

  const auto start = clock.now();
  // A carried analysis has been fed up to its session's end: the first fill here
  // covers the time the reopen took, so the silence count runs on unbroken.
  auto lastAudio = from ? std::min(from->fedUntil, start) : start;
  auto lastPacket = start;
  auto lastSound = start;  // the last packet with a sample that is not zero
  const bool zeroRule = stream.zerosMayBeStale();
  auto lastCheck = start;
  auto lastPoll = start;
  for (;;) {
    // Without packets, only these rules of time can change anything at a poll:
    // the stream waits for the first poll at which one of them falls due, or
    // for a packet, so in silence the thread sleeps through the polls between.
    // (A stream that cannot wait polls every kPoll whatever the rules say.)
    auto until = std::min({firstPollBeyond(lastPoll, lastAudio, kGapLimit),
                           firstPollBeyond(lastPoll, lastCheck, kCheckEvery),
                           firstPollBeyond(lastPoll, lastPacket, kQuietLimit)});
    if (zeroRule) until = std::min(until, firstPollBeyond(lastPoll, lastSound, kZeroLimit));
    if (switching) until = std::min(until, firstPollAtLeast(lastPoll, start, kSwitchLimit));
    // Resting in silence (the window paused, not waiting for a new output to
    // sound), packets wait for the next of those polls, at most the fill's
    // 110 ms: then they are taken several at once, the same samples in the same
    // order, and music coming back is read at most that much later, about one
    // refresh of the window.
    const bool resting = !switching && static_cast<double>(s.a.silentHopsNow()) >
                                           kPauseAfterSeconds * s.a.hopsPerSecond();
    stream.wait(clock, until, resting);
    bool handled = false;
    bool heard = false;  // a packet of this poll held a sample that is not zero
    for (;;) {
      LoopbackPacket p;
      bool got = false;
      if (std::optional<CaptureError> err = stream.next(p, got)) return {err, false};
      if (!got) break;
      block.assign(p.frames, 0.0f);
      if (!p.silent && p.data != nullptr && p.frames != 0 &&
          !zeroBytes(p.data, std::size_t{p.frames} * fmt.bytesPerFrame())) {
        foldFrames(p.data, p.frames, fmt, block);
      }
      stream.release(p);  // before the analyzer runs
      const bool sound = (zeroRule || switching) && sounds(block);
      heard = heard || (zeroRule && sound);
      feed(block);
      handled = true;
      if (switching && sound && s.a.reading().SilentSeconds <= kPauseAfterSeconds) {
        setStatus(ex, kStatusListening, true);
        switching = false;
      }
    }

    const auto now = clock.now();
    lastPoll = now;
    if (switching && now - start >= kSwitchLimit) {
      setStatus(ex, kStatusListening, true);
      switching = false;
    }
    if (heard) lastSound = now;
    if (handled) {
      lastAudio = now;
      lastPacket = now;
    } else if (now - lastAudio > kGapLimit) {
      const auto n =
          static_cast<std::int64_t>(seconds(now - lastAudio) * static_cast<double>(fmt.rate));
      fillGap(ex, s, n, fmt.rate, block, feed);
      lastAudio = now;
    }

    if (now - lastCheck > kCheckEvery) {
      lastCheck = now;
      if (stream.defaultChanged()) return {std::nullopt, false};
    }
    // Nothing at all for this long, not even packets of silence: the stream may
    // have died without saying so (a sound server restarted, an output removed).
    // End quietly; the next session opens a new stream at once. So too after
    // packets with nothing in them for kZeroLimit, where the stream can be stuck
    // on zeros.
    if (now - lastPacket > kQuietLimit || (zeroRule && now - lastSound > kZeroLimit)) {
      carried = CarriedAnalysis{std::move(s), lastAudio};
      return {std::nullopt, true};
    }
  }
}

SessionEnd captureOnce(Exchange& ex, LoopbackStream& stream, Clock& clock, const BlockTap& tap) {
  std::optional<CarriedAnalysis> none;
  return captureOnce(ex, stream, clock, none, tap);
}

}  // namespace tavrin
