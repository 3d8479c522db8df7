#include "analysis/analyzer.h"
namespace tavrin {
// Placeholder while key estimation is being written.
double pearson(std::array<double, 12>, std::array<double, 12>) { return 0; }
void Analyzer::estimateKey() {}
}  // namespace tavrin
