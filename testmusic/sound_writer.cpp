// Writing test music to sound files with libsndfile (every format the file
// analyser reads). Native builds only.
#include <sndfile.h>

#include "testmusic/synth.h"

namespace tavrin {

std::string writeSoundFile(const std::string& path, int format, int rate, int channels,
                           std::span<const float> interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  if (sf == nullptr) return sf_strerror(nullptr);
  sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t frames =
      static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
  std::string err;
  if (sf_writef_float(sf, interleaved.data(), frames) != frames) err = sf_strerror(sf);
  if (sf_close(sf) != 0 && err.empty()) err = "close failed";
  return err;
}

}  // namespace tavrin
