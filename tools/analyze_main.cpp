// tavrin-analyze: Tavrin's analysis engine over audio files.
#include "tools/cli.h"

int main(int argc, char** argv) {
  return tavrin::analyzeMain(argc, argv);
}
