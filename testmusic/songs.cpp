/*
 * Reads a sound file into mono samples, cuts a clip from them and feeds samples to the engine
 * block by block.
 */
#include "testmusic/songs.h"

#include <algorithm>
#include <span>

#include "tools/sound_file.h"

namespace tavrin {

std::optional<Song> readSong(const std::string& path, std::string& why) {
  auto f = SoundFile::open(path, why);
  if (!f) return std::nullopt;
  Song s;
  s.name = path.substr(path.find_last_of('/') + 1);
  s.rate = static_cast<double>(f->sampleRate());
  std::vector<float> block(static_cast<std::size_t>(f->sampleRate()));
  // A count of zero ends the loop; only the first `got` samples are kept, since a short read
  // leaves older ones behind them.
  while (const std::int64_t got = f->readMono(block))
    s.x.insert(s.x.end(), block.begin(), block.begin() + got);
  return s;
}

std::vector<float> songClip(const Song& s, double seconds) {
  constexpr double kFrom = 20.0;
  const auto n = std::min(s.x.size(), static_cast<std::size_t>(seconds * s.rate));
  // Clamped so that n samples always remain: 30 s of a 40 s song starts at 10 s, not 20.
  const auto from = std::min(s.x.size() - n, static_cast<std::size_t>(kFrom * s.rate));
  return {s.x.begin() + static_cast<std::ptrdiff_t>(from),
          s.x.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

FileReport runSamples(const std::vector<float>& x, double rate) {
  EngineRun r(rate, true);
  const auto n = static_cast<std::size_t>(rate / 100);
  for (std::size_t i = 0; i < x.size(); i += n)
    r.feed(std::span<const float>(x.data() + i, std::min(n, x.size() - i)));
  FileReport rep;
  r.finish(rep);
  return rep;
}

}  // namespace tavrin
