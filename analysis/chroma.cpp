#include "analysis/analyzer.h"
namespace tavrin {
// Placeholder while the chroma step is being written.
void Analyzer::chromaFrame() {}
}  // namespace tavrin
