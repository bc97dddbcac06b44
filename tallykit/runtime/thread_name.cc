/*
 * Keeps the full name in a thread-local string and cuts the copy for pthread_setname_np, which
 * refuses longer names.
 */
#include "tallykit/runtime/thread_name.h"

#include <pthread.h>

namespace tallyer {
namespace {
thread_local std::string current_name;
}

void SetCurrentThreadName(const std::string& name) {
  current_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() { return current_name; }

}  // namespace tallyer
