#pragma once
// Every analysis test program replaces the global operator new with one that
// counts calls, so a test can show that a path allocates nothing: take the count
// before and after, compare.
namespace tavrin::testsupport {

long allocationCount();

}  // namespace tavrin::testsupport
