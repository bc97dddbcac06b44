// Thread names: the kernel keeps only 15 bytes, so the full name is kept
// here for logs and tests.
#pragma once

#include <string>

namespace tallyer {

void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();

}  // namespace tallyer
