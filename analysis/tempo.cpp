#include "analysis/analyzer.h"
namespace tavrin {
// Placeholder while tempo estimation is being written.
void Analyzer::estimateTempo() {}
}  // namespace tavrin
