// Memory for the joined chunks of large response bodies.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>
#include <utility>

namespace zel_net::ffi {

// A 2 MiB block that asks the kernel for a huge page, shared by the chunks
// carved from it and freed with the last of them. Faulting fresh memory in
// 4 KiB pages costs several times the copy into it.
class ArenaBlock {
 public:
  static constexpr std::size_t kSize = std::size_t{2} << 20;
  static ArenaBlock* create();  // null when memory runs out
  char* base() { return base_; }
  void ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  static void unref(ArenaBlock* b);

 private:
  explicit ArenaBlock(char* base) : base_(base) {}
  char* base_;
  std::atomic<int> refs_{1};
};

// A chunk's bytes inside a block; holds one reference to it.
class ArenaSpan {
 public:
  ArenaSpan() = default;
  ArenaSpan(ArenaBlock* block, std::size_t offset, std::size_t room)
      : block_(block), data_(block->base() + offset), room_(room) {
    block_->ref();
  }
  ArenaSpan(ArenaSpan&& o) noexcept
      : block_(std::exchange(o.block_, nullptr)),
        data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        room_(std::exchange(o.room_, 0)) {}
  ArenaSpan& operator=(ArenaSpan&& o) noexcept {
    if (this != &o) {
      if (block_) ArenaBlock::unref(block_);
      block_ = std::exchange(o.block_, nullptr);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      room_ = std::exchange(o.room_, 0);
    }
    return *this;
  }
  ~ArenaSpan() {
    if (block_) ArenaBlock::unref(block_);
  }

  explicit operator bool() const { return block_ != nullptr; }
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t room() const { return room_ - size_; }
  // `bytes` must fit in `room()`.
  void append(std::string_view bytes);
  ArenaBlock* block() const { return block_; }
  // Gives up the reference; the caller passes the block to `ArenaBlock::unref`.
  ArenaBlock* release() {
    data_ = nullptr;
    size_ = room_ = 0;
    return std::exchange(block_, nullptr);
  }

 private:
  ArenaBlock* block_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

// Hands out spans front to back, one chunk at a time: a new chunk starts
// where the last one ended, in a new block once too little room is left.
class ChunkArena {
 public:
  ChunkArena() = default;
  ChunkArena(const ChunkArena&) = delete;
  ChunkArena& operator=(const ChunkArena&) = delete;
  ~ChunkArena() {
    if (block_) ArenaBlock::unref(block_);
  }
  // A span with room for at least `min` and at most `max` bytes; empty when
  // no block can be had.
  ArenaSpan start(std::size_t min, std::size_t max);
  // Moves past a span from `start` once it is filled.
  void finish(const ArenaSpan& span) { used_ += span.size(); }

 private:
  ArenaBlock* block_ = nullptr;
  std::size_t used_ = 0;
};

}  // namespace zel_net::ffi
