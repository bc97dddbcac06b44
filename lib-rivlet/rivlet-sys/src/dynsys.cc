/*
 * Turns an Fn into its symbol name or its resolved address, using the enum value as the index;
 * asking for an unresolved address panics with the stored lookup error.
 */
#include "lib-rivlet/rivlet-sys/src/dynsys.h"

#include "async/panic.h"
#include "lib-rivlet/rivlet-sys/src/lib.h"

namespace rivlet::sys {

namespace {
constexpr const char* kNames[] = {
#define RIVLET_NAME(name) #name,
    RIVLET_USED_FUNCTIONS(RIVLET_NAME)
#undef RIVLET_NAME
};
}  // namespace

const char* function_name(Fn f) { return kNames[static_cast<std::size_t>(f)]; }

void* entry(Fn f) {
  const Slot& slot = rivlet_library().slots[static_cast<std::size_t>(f)];
  if (!slot.entry) [[unlikely]]
    zc::async::panic("Expected function, got error.: " + slot.error);
  return slot.entry;
}

}  // namespace rivlet::sys
