// Real songs for the tests and the benchmarks: a sound file read whole and
// folded to mono, and samples run through the file analyser's engine as
// capture feeds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/file_analysis.h"

namespace tavrin {

struct Song {
  std::string name;  // the file's name, without its folder
  double rate = 0;
  std::vector<float> x;
};

// Reads the sound file at `path` whole, folded to mono; nothing, and why, if it
// cannot be opened.
std::optional<Song> readSong(const std::string& path, std::string& why);

// `seconds` of the song from 20 s in, past most intros, as a playlist or a DJ
// joins a track's body; the song's last `seconds` if it is shorter, and all of
// it if it is shorter still.
std::vector<float> songClip(const Song& s, double seconds);

// The samples through the file analyser's engine in 10 ms blocks, every
// estimate kept in the report's timeline.
FileReport runSamples(const std::vector<float>& x, double rate);

// Seconds after `from` until every later estimate matches; < 0 if the last
// one does not.
template <class Match>
double lagUntil(const FileReport& r, double from, Match match) {
  double start = -1;
  for (const TimedReading& e : r.timeline) {
    if (e.t < from) continue;
    if (!match(e))
      start = -1;
    else if (start < 0)
      start = e.t;
  }
  return start < 0 ? -1 : start - from;
}

}  // namespace tavrin
