#include "analysis/analyzer.h"
namespace tavrin {
// Placeholder while tempo voting is being written.
void Analyzer::voteTempo(double, double) {}
bool Analyzer::recentAgree(double&) const { return false; }
}  // namespace tavrin
