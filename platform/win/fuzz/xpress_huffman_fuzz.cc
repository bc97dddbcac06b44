// Input: the output size (3 bytes, little-endian), then an Xpress Huffman
// stream. The decoder must stay inside both buffers and leave every byte it
// did not write zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t out_size = data[0] | (data[1] << 8) | (data[2] << 16);
  win::ULONG buffer_space = 0, fragment_space = 0;
  if (win::RtlGetCompressionWorkSpaceSize(win::COMPRESSION_FORMAT_XPRESS_HUFF, &buffer_space,
                                          &fragment_space) != win::STATUS_SUCCESS) {
    std::abort();
  }
  std::vector<uint8_t> work(fragment_space);
  std::vector<uint8_t> out(out_size, 0xAA);
  // Exactly sized copy, so reads past the stream show under the sanitizers.
  std::vector<uint8_t> in(data + 3, data + size);
  win::ULONG final_size = 0;
  win::NTSTATUS status =
      win::RtlDecompressBufferEx(win::COMPRESSION_FORMAT_XPRESS_HUFF, out.data(), static_cast<win::ULONG>(out_size),
                                 in.data(), static_cast<win::ULONG>(in.size()), &final_size, work.data());
  if (status != win::STATUS_SUCCESS && status != win::STATUS_BAD_COMPRESSION_BUFFER) std::abort();
  if (final_size > out_size || (status != win::STATUS_SUCCESS && final_size != 0)) std::abort();
  // The tail is zero when its first byte is and each byte equals the one
  // before it: one library call. A loop here is traced compare by compare
  // by the coverage instrumentation, which held the target near a hundred
  // runs a second.
  const size_t tail = out_size - final_size;
  if (tail > 0 && (out[final_size] != 0 || std::memcmp(&out[final_size], &out[final_size + 1], tail - 1) != 0))
    std::abort();
  return 0;
}
