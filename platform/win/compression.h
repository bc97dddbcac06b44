// The ntdll buffer decompression calls, for the Xpress Huffman format
// (LZ77 + Huffman) that compressed prefetch files use. Other formats are
// not provided.
#pragma once

#include <cstdint>

#include "win/error_codes.h"

namespace win {

using USHORT = uint16_t;
using ULONG = uint32_t;

inline constexpr USHORT COMPRESSION_FORMAT_NONE = 0;
inline constexpr USHORT COMPRESSION_FORMAT_DEFAULT = 1;
inline constexpr USHORT COMPRESSION_FORMAT_LZNT1 = 2;
inline constexpr USHORT COMPRESSION_FORMAT_XPRESS = 3;
inline constexpr USHORT COMPRESSION_FORMAT_XPRESS_HUFF = 4;
inline constexpr USHORT COMPRESSION_ENGINE_STANDARD = 0x0000;
inline constexpr USHORT COMPRESSION_ENGINE_MAXIMUM = 0x0100;

inline constexpr NTSTATUS STATUS_BAD_COMPRESSION_BUFFER = static_cast<NTSTATUS>(0xC0000242u);
inline constexpr NTSTATUS STATUS_UNSUPPORTED_COMPRESSION = static_cast<NTSTATUS>(0xC000025Fu);

// Work-space sizes for a format (low byte) and engine (high byte). Only
// COMPRESSION_FORMAT_XPRESS_HUFF is known; NONE and DEFAULT give
// STATUS_INVALID_PARAMETER, the others STATUS_UNSUPPORTED_COMPRESSION.
NTSTATUS RtlGetCompressionWorkSpaceSize(USHORT format_and_engine,
                                        ULONG* compress_buffer_work_space_size,
                                        ULONG* compress_fragment_work_space_size);

// Decodes compressed_buffer into uncompressed_buffer. Decoding ends when the
// buffer is full (input left after that is ignored) or when the input ends
// at the start of a block; *final_uncompressed_size says how much was
// written, and the rest of the buffer is zero. work_space holds at least the
// fragment work-space size. Data that does not decode, or a stream that ends
// inside a block, gives STATUS_BAD_COMPRESSION_BUFFER.
NTSTATUS RtlDecompressBufferEx(USHORT format, uint8_t* uncompressed_buffer,
                               ULONG uncompressed_buffer_size,
                               const uint8_t* compressed_buffer,
                               ULONG compressed_buffer_size,
                               ULONG* final_uncompressed_size, void* work_space);

}  // namespace win
