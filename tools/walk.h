#pragma once
// The file analyser's arguments made into a list of files: a file is taken as
// given; a folder is walked recursively and gives its audio files (by extension,
// any case), in path order. Symbolic links to folders are followed, but every
// folder is walked once at most, so a link loop ends and a folder reachable by
// two ways gives its files once.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Whether the name ends in an extension of an audio format the decoder reads
// (.wav, .aiff, .flac, .m4a, .mp3, .ogg, .opus, .wma, …), in any case.
bool isAudioName(std::string_view name);

struct WalkProblem {
  std::string path;
  std::string reason;  // "cannot read the folder: Permission denied"
};

struct WalkResult {
  std::vector<std::string> files;
  std::int64_t skipped = 0;           // files in folders that are not audio by their name
  std::vector<WalkProblem> problems;  // folders that could not be read
  bool anyFolder = false;             // a folder was among the arguments
};

// Expands the arguments. Arguments that are not folders (files, pipes, missing
// names) are kept as they are, for the decoder to judge. Inside folders only
// regular files (or links to them) count; hidden entries are walked like any
// other. `found`, when set, is called now and then with the files found so far.
WalkResult expandArguments(const std::vector<std::string>& args,
                           const std::function<void(std::size_t)>& found = {});

}  // namespace tavrin
