#include "tools/file_analysis.h"

#include <exception>
#include <memory>
#include <optional>

#include "tools/sound_file.h"

namespace tavrin {

namespace {

TimedReading readingOf(const Analyzer& a, double t) {
  const Reading now = a.reading();
  TimedReading r;
  r.t = t;
  r.key = now.Key;
  r.bpm = now.BPM;
  if (now.HasTuning) r.tuning = Tuning{now.TuningCents, now.TuningConf};
  return r;
}

}  // namespace

// ---------------------------------------------------------------- ReadingTally

void ReadingTally::credit(std::int64_t until) {
  const std::int64_t d = until - since_;
  if (d <= 0) return;
  if (curKey_) keys_[*curKey_].length += d;
  if (curBpm_) bpms_[*curBpm_].length += d;
}

void ReadingTally::note(std::int64_t at, const std::optional<KeyResult>& key,
                        const std::optional<BPMResult>& bpm) {
  credit(at);
  since_ = at;
  curKey_.reset();
  if (key) {
    std::size_t i = 0;
    while (i < keys_.size() &&
           !(keys_[i].latest.Tonic == key->Tonic && keys_[i].latest.Minor == key->Minor))
      ++i;
    if (i == keys_.size()) keys_.push_back({});
    keys_[i].latest = *key;
    curKey_ = i;
  }
  curBpm_.reset();
  if (bpm) {
    std::size_t i = 0;
    while (i < bpms_.size() && bpms_[i].latest.Value != bpm->Value) ++i;
    if (i == bpms_.size()) bpms_.push_back({});
    bpms_[i].latest = *bpm;
    curBpm_ = i;
  }
}

void ReadingTally::finish(std::int64_t end) {
  credit(end);
  since_ = end;
}

std::optional<KeyResult> ReadingTally::key() const {
  const KeySpan* best = nullptr;
  for (const auto& k : keys_) {
    if (best == nullptr || k.length > best->length) best = &k;
  }
  if (best == nullptr) return std::nullopt;
  return best->latest;
}

std::optional<BPMResult> ReadingTally::bpm() const {
  const BpmSpan* best = nullptr;
  for (const auto& b : bpms_) {
    if (best == nullptr || b.length > best->length) best = &b;
  }
  if (best == nullptr) return std::nullopt;
  return best->latest;
}

// ------------------------------------------------------------------- EngineRun

EngineRun::EngineRun(double rate, bool keepTimeline)
    : a_(Analyzer::forStream(rate)), keepTimeline_(keepTimeline) {}

void EngineRun::feed(std::span<const float> block) {
  // A high-rate file reaches the engine decimated: after n samples of the file
  // the engine has had exactly n / factor, whatever the blocks.
  const std::int64_t factor = a_.decimation();
  const std::int64_t in = fedIn_ + static_cast<std::int64_t>(block.size());
  const std::int64_t m = in / factor - fedIn_ / factor;  // engine samples of this block
  const std::int64_t tick0 = a_.hopsSinceEstimate();
  const std::int64_t gen0 = a_.reading().Generation;
  const std::int64_t hops = (a_.samplesIntoHop() + m) / kHop;  // hops this block completes
  a_.feed(block);
  fedIn_ = in;
  fed_ += m;
  // Hop boundaries stay on multiples of 512 from the file's start: the engine
  // resets only inside a hop's own step, where nothing of a next hop is pending.
  const std::int64_t hopsDone = fed_ / kHop;

  if (a_.pieces() != pieces_) {
    // A new piece: after a long silence (a reset, below) or found without one,
    // when a fresh analysis took over right after an estimate of its own (so
    // the estimate below is the fresh one's). The old piece's tally ends there.
    pieces_ = a_.pieces();
    const std::int64_t at =
        (hopsDone - a_.hopsSinceEstimate() + (a_.reading().Generation != gen0 ? 1 : 0)) * kHop;
    pieceTally_.finish(at);
    done_.push_back(
        {static_cast<double>(pieceStart_) / a_.engineRate(), pieceTally_.key(), pieceTally_.bpm()});
    pieceTally_ = ReadingTally{};
    pieceTally_.note(at, std::nullopt, std::nullopt);
    pieceStart_ = a_.pieceStart() * kHop;
    if (keepTimeline_) {
      TimedReading mark;
      mark.t = static_cast<double>(pieceStart_) / a_.engineRate();
      mark.newPiece = a_.pieces() + 1;
      timeline_.push_back(mark);
    }
    estimatedSinceReset_ = false;
    tempoGateSinceReset_ = false;
  }

  if (a_.reading().Generation != gen0) {
    // The engine forgot everything after a long silence; from here it reports
    // nothing until its next estimates. The counters restarted at that hop.
    tally_.note((hopsDone - a_.hopsSinceEstimate() + 1) * kHop, std::nullopt, std::nullopt);
    estimatedSinceReset_ = false;
    tempoGateSinceReset_ = false;
    return;
  }
  // Without an estimate the schedule's counter just advances by the hops done;
  // an estimate restarts it, so the estimate ran frameTick hops before the end.
  if (a_.hopsSinceEstimate() >= tick0 + hops) return;
  const std::int64_t at = (hopsDone - a_.hopsSinceEstimate()) * kHop;
  estimatedSinceReset_ = true;
  // The same test estimateTempo's gate makes, so a missing tempo can say why.
  if (static_cast<double>(a_.envelopeHops()) >= 5.0 * a_.hopsPerSecond() && a_.silentHopsNow() == 0)
    tempoGateSinceReset_ = true;
  const Reading now = a_.reading();
  tally_.note(at, now.Key, now.BPM);
  pieceTally_.note(at, now.Key, now.BPM);
  if (keepTimeline_) timeline_.push_back(readingOf(a_, static_cast<double>(at) / a_.engineRate()));
}

void EngineRun::finish(FileReport& r) {
  tally_.finish(fed_);
  pieceTally_.finish(fed_);
  r.pieces = done_;
  r.pieces.push_back(
      {static_cast<double>(pieceStart_) / a_.engineRate(), pieceTally_.key(), pieceTally_.bpm()});
  r.seconds =
      static_cast<double>(fedIn_) / (a_.engineRate() * static_cast<double>(a_.decimation()));
  r.final = readingOf(a_, r.seconds);
  r.overallKey = tally_.key();
  r.overallBpm = tally_.bpm();
  r.timeline = std::move(timeline_);
  timeline_.clear();

  const Reading last = a_.reading();
  const bool sound = a_.envelopeHops() > 0;  // a non-silent hop since the last reset
  r.noKey.clear();
  r.noBpm.clear();
  r.noTuning.clear();
  if (!last.Key) {
    if (!sound) {
      r.noKey = "no key: no sound";
    } else if (!estimatedSinceReset_) {
      r.noKey = "no key: under 0.5 s of sound";
    } else {
      r.noKey = "no key: no pitched sound";
    }
  }
  if (!last.BPM) {
    if (!sound) {
      r.noBpm = "no tempo: no sound";
    } else if (!tempoGateSinceReset_) {
      r.noBpm = "no tempo: under 5 s of sound";
    } else {
      r.noBpm = "no tempo: no steady beat";
    }
  }
  if (!last.HasTuning) {
    r.noTuning = sound ? "no tuning: too little pitched sound" : "no tuning: no sound";
  }
}

// ----------------------------------------------------------------- analyzeFile

bool heardLessThanAnnounced(double heard, double announced) {
  return announced > 0 && heard < announced - (0.1 + 0.001 * announced);
}

FileReport analyzeFile(const std::string& path, const AnalyzeOptions& opt) {
  FileReport r;
  r.file = path;
  try {
    StreamWait wait;
    wait.stop = opt.stop;
    if (opt.waiting) wait.waiting = [&] { opt.waiting(path); };
    std::unique_ptr<SoundFile> f = SoundFile::open(path, r.error, SoundFile::Decoder::Any, &wait);
    if (!f) return r;
    r.identity = FileIdentity::of(f->openedAs());
    // Progress already reported, in frames: a second reading of the file
    // (below) reports only what goes beyond it.
    std::int64_t reported = 0;
    std::int64_t total = 0;
    std::optional<EngineRun> run;
    for (int attempt = 0;; ++attempt) {
      r.sampleRate = f->sampleRate();
      r.channels = f->channels();
      r.announcedSeconds = f->announcedSeconds();
      run.emplace(static_cast<double>(r.sampleRate), opt.timeline);
      // 10 ms of frames per block, as the live program receives packets.
      std::vector<float> block(static_cast<std::size_t>(r.sampleRate / 100));
      total = 0;
      for (;;) {
        if (opt.stop != nullptr && opt.stop->load()) {
          r.error = "stopped";
          return r;
        }
        const std::int64_t got = f->readMono(block);
        if (got == 0) break;
        run->feed(std::span<const float>(block.data(), static_cast<std::size_t>(got)));
        total += got;
        if (opt.progress && total - reported >= r.sampleRate) {
          opt.progress(static_cast<double>(total - reported) / static_cast<double>(r.sampleRate));
          reported = total;
        }
      }
      if (!f->gaveUp() || attempt > 0) break;
      // The fast reader met damage: FFmpeg reads the file anew and reports it.
      f.reset();
      f = SoundFile::open(path, r.error, SoundFile::Decoder::FFmpeg, &wait);
      if (!f) return r;
    }
    if (opt.progress && total > reported) {
      opt.progress(static_cast<double>(total - reported) / static_cast<double>(r.sampleRate));
    }
    r.trouble = f->trouble();
    r.announcedSeconds = f->announcedSeconds();  // the decoder may withdraw it once it saw the end
    if (total == 0) {
      if (!r.trouble.any()) {
        r.error = "no audio in the file";
      } else if (!f->seekable()) {
        // MP4 files with their index after the audio need seeking back.
        r.error = "cannot be read as a stream, only from a file";
      } else {
        r.error = "damaged: no audio could be decoded";
        if (!r.trouble.firstMessage.empty()) r.error += " (" + r.trouble.firstMessage + ")";
      }
      return r;
    }
    run->finish(r);
    r.damaged = r.trouble.any() || heardLessThanAnnounced(r.seconds, r.announcedSeconds);
  } catch (const std::bad_alloc&) {
    r.error = "out of memory";
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

}  // namespace tavrin
