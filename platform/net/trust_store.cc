/*
 * Keeps one process-wide trust store source behind a mutex; the getter returns a shared_ptr copy,
 * so a reader's source outlives a replacement made meanwhile.
 */
#include "net/trust_store.h"

#include <mutex>

namespace net {
namespace {
std::mutex g_mutex;
std::shared_ptr<TrustStoreSource>& Slot() {
  static std::shared_ptr<TrustStoreSource> source;
  return source;
}
}  // namespace

void SetTrustStoreSource(std::shared_ptr<TrustStoreSource> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Slot() = std::move(source);
}

std::shared_ptr<TrustStoreSource> GetTrustStoreSource() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Slot();
}

}  // namespace net
