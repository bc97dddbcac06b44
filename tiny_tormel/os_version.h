#ifndef TINY_TORMEL_OS_VERSION_H_
#define TINY_TORMEL_OS_VERSION_H_

#include <string>

#include "win/os_version.h"

namespace tormel {

struct OsVersionResult {
  std::string text;
  bool at_least_windows81 = true;
};

// The report's version text and the 8.1 flag for the given facts.
OsVersionResult FormatOsVersion(const win::OsVersionFacts& facts);

// Computed on first call from win::GetOsVersionFacts() (tests replace its
// source with win::SetOsVersionSourceForTesting), cached for the life of the
// process.
std::string GetOsVersionString();
bool IsAtLeastWindows81();

// Forgets the cached text so the next call computes it again.
void ResetOsVersionForTesting();

}  // namespace tormel

#endif  // TINY_TORMEL_OS_VERSION_H_
