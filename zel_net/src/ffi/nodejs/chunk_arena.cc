/*
 * Allocates 2 MiB blocks, carves spans from them in order and frees a block when its last
 * reference is dropped.
 */
#include "zel_net/src/ffi/nodejs/chunk_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zel_net::ffi {

ArenaBlock* ArenaBlock::create() {
  void* p = std::aligned_alloc(kSize, kSize);
  if (!p) return nullptr;
  // Only a hint: without huge pages the block works the same.
  (void)madvise(p, kSize, MADV_HUGEPAGE);
  auto* b = new (std::nothrow) ArenaBlock(static_cast<char*>(p));
  if (!b) std::free(p);
  return b;
}

void ArenaBlock::unref(ArenaBlock* b) {
  if (b->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::free(b->base_);
  delete b;
}

void ArenaSpan::append(std::string_view bytes) {
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

ArenaSpan ChunkArena::start(std::size_t min, std::size_t max) {
  if (!block_ || ArenaBlock::kSize - used_ < min) {
    // This drops just the arena's own reference; spans still in use keep the old block alive.
    if (block_) ArenaBlock::unref(block_);
    block_ = ArenaBlock::create();
    used_ = 0;
    if (!block_) return {};
  }
  // With 1.5 MiB used and a `max` of 1 MiB, the span gets the remaining 512 KiB.
  return ArenaSpan(block_, used_, std::min(max, ArenaBlock::kSize - used_));
}

}  // namespace zel_net::ffi
