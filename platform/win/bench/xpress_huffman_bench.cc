// Output bytes per second of our Xpress Huffman decoder and of wimlib's
// XPRESS decompressor on the same single-block streams (made by wimlib's
// compressor), and of ours on a 64 MiB stream of many blocks.
#include <benchmark/benchmark.h>
#include <wimlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "win/compression.h"
#include "win/compression_test_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// An Xpress Huffman block covers 64 KiB of output, so a sample of this size makes a single-block
// stream.
constexpr size_t kBlock = 65536;

// A file that cannot be opened yields no bytes rather than an error; the callers then pad with
// zeros.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// 64 KiB of the project's own C++ sources.
Bytes SourceText() {
  Bytes out;
  for (const char* name : {"compression.cc", "registry.cc", "window_message.cc", "process.cc", "paths.cc",
                           "environment.cc", "time.cc", "messages.cc"}) {
    Bytes f = ReadFile(std::filesystem::path(ZC_SOURCE_DIR) / "platform" / "win" / name);
    out.insert(out.end(), f.begin(), f.end());
    if (out.size() >= kBlock) break;
  }
  // Cuts the last source file short, or fills with zeros when the sources are missing or too
  // small, so the sample has the full block size either way.
  out.resize(kBlock);
  return out;
}

// 64 KiB from the middle of this program's machine code.
Bytes BuiltBinary() {
  Bytes exe = ReadFile("/proc/self/exe");
  // Past three blocks, a third of the file is more than one block, so a whole block follows the
  // start: a 3 MiB program is read from 1 MiB on. A smaller one is read from its beginning.
  size_t at = exe.size() > 3 * kBlock ? exe.size() / 3 : 0;
  Bytes out(exe.begin() + at, exe.begin() + std::min(exe.size(), at + kBlock));
  out.resize(kBlock);
  return out;
}

// File-name strings as a prefetch file holds them: UTF-16LE paths, each with a NUL.
Bytes Utf16PathList() {
  static const char* const kDirs[] = {"\\WINDOWS\\SYSTEM32\\", "\\WINDOWS\\SYSWOW64\\",
                                      "\\PROGRAM FILES\\VENDOR APP\\BIN\\",
                                      "\\USERS\\PUBLIC\\APPDATA\\LOCAL\\TEMP\\",
                                      "\\WINDOWS\\WINSXS\\AMD64_MICROSOFT.WINDOWS.COMMON-CONTROLS_6595B64144CCF1DF\\"};
  static const char* const kNames[] = {"KERNEL32.DLL", "NTDLL.DLL", "USER32.DLL", "GDI32.DLL", "COMCTL32.DLL",
                                       "APP.EXE", "LOCALE.NLS", "SORTDEFAULT.NLS", "SHELL32.DLL", "OLE32.DLL"};
  Bytes out;
  unsigned n = 0;
  while (out.size() < kBlock) {
    // The counter picks each part, so the list is the same on every run. As 7 and 10 share no
    // factor, the names come in the order 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 before one repeats.
    std::string path = std::string("\\DEVICE\\HARDDISKVOLUME") + std::to_string(1 + n % 3) + kDirs[n % 5] +
                       kNames[(n * 7) % 10];
    // Volume, folder and name together repeat after 30 paths; the number on every fourth path
    // keeps later rounds from being exact copies.
    if (n % 4 == 0) path += "." + std::to_string(n);
    for (char c : path) {
      // The paths are plain ASCII, so the high byte of each UTF-16 unit is zero.
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    ++n;
  }
  out.resize(kBlock);
  return out;
}

// An empty stream means that wimlib gave no compressor or could not shrink the data; the
// benchmarks then skip the case.
struct Case {
  Bytes data;
  Bytes stream;  // wimlib's
};

const Case& GetCase(int kind) {
  // Built once for each kind, so both decoders work on identical bytes and repeated calls of a
  // benchmark do not compress again. References into a std::map survive later insertions, so the
  // returned one stays valid.
  static std::map<int, Case> cases;
  auto it = cases.find(kind);
  if (it != cases.end()) return it->second;
  Case c;
  c.data = kind == 0 ? SourceText() : kind == 1 ? BuiltBinary() : Utf16PathList();
  wimlib_compressor* compressor = nullptr;
  if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, kBlock, 0, &compressor) == 0) {
    c.stream.resize(kBlock);
    size_t n = wimlib_compress(c.data.data(), c.data.size(), c.stream.data(), c.stream.size(), compressor);
    c.stream.resize(n);  // 0 when it did not shrink
    wimlib_free_compressor(compressor);
  }
  return cases.emplace(kind, std::move(c)).first->second;
}

// Must keep the same numbering as the choice in GetCase.
const char* KindName(int kind) { return kind == 0 ? "source_text" : kind == 1 ? "built_binary" : "utf16_paths"; }

// Success also requires that the output is filled exactly; a stream that decodes cleanly but ends
// early counts as a failure. The work buffer must come from WorkSpace.
bool Ours(const Bytes& stream, Bytes* out, Bytes* work) {
  win::ULONG final_size = 0;
  return win::RtlDecompressBufferEx(win::COMPRESSION_FORMAT_XPRESS_HUFF, out->data(),
                                    static_cast<win::ULONG>(out->size()), stream.data(),
                                    static_cast<win::ULONG>(stream.size()), &final_size,
                                    work->data()) == win::STATUS_SUCCESS &&
         final_size == out->size();
}

// Uses the second of the two reported sizes. Callers allocate it once, outside the timed loop.
Bytes WorkSpace() {
  win::ULONG a = 0, b = 0;
  win::RtlGetCompressionWorkSpaceSize(win::COMPRESSION_FORMAT_XPRESS_HUFF, &a, &b);
  return Bytes(b);
}

void BM_Ours(benchmark::State& state) {
  const Case& c = GetCase(static_cast<int>(state.range(0)));
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
  Bytes out(c.data.size());
  Bytes work = WorkSpace();
  // The full comparison runs once before timing, so the loop can ignore results and measure
  // decoding alone.
  if (c.stream.empty() || !Ours(c.stream, &out, &work) || out != c.data) {
    state.SkipWithError("our output differs from the input");
    return;
  }
  for (auto _ : state) {
    Ours(c.stream, &out, &work);
    // Keeps the compiler from treating the decoded bytes as unused.
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decompressed bytes, so 1000 iterations on a 65536-byte sample report 65,536,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  // Compressed size over original size: 0.5 means the stream is half as long, and lower is denser.
  state.counters["ratio"] = static_cast<double>(c.stream.size()) / c.data.size();
}

void BM_Wimlib(benchmark::State& state) {
  const Case& c = GetCase(static_cast<int>(state.range(0)));
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
  Bytes out(c.data.size());
  wimlib_decompressor* d = nullptr;
  // The empty-stream test comes first, so no decompressor has been created when this branch
  // returns and nothing needs freeing.
  if (c.stream.empty() || wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_XPRESS, kBlock, &d) != 0) {
    state.SkipWithError("no wimlib stream or decompressor");
    return;
  }
  if (wimlib_decompress(c.stream.data(), c.stream.size(), out.data(), out.size(), d) != 0 || out != c.data) {
    // SkipWithError does not leave the function; the decompressor has to be freed and the return
    // made by hand.
    state.SkipWithError("wimlib's output differs from the input");
    wimlib_free_decompressor(d);
    return;
  }
  for (auto _ : state) {
    wimlib_decompress(c.stream.data(), c.stream.size(), out.data(), out.size(), d);
    benchmark::DoNotOptimize(out.data());
  }
  wimlib_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// 64 MiB, the largest output a compressed prefetch file may declare, written
// by our own writer (wimlib's streams are one block each).
void BM_OursMultiBlock64MiB(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count. Odd seeds add text and even ones binary data, so the stream mixes both, and
  // the final resize trims to exactly 67,108,864 bytes.
  static const Bytes data = [] {
    Bytes d;
    for (uint32_t seed = 1; d.size() < (64u << 20); ++seed) {
      Bytes part = seed % 2 ? win::testing::SampleText(1 << 20, seed) : win::testing::SampleBinary(1 << 20, seed);
      d.insert(d.end(), part.begin(), part.end());
    }
    d.resize(64u << 20);
    return d;
  }();
  static const Bytes stream = win::testing::XpressHuffmanCompress(data);
  Bytes out(data.size());
  Bytes work = WorkSpace();
  if (!Ours(stream, &out, &work) || out != data) {
    state.SkipWithError("our output differs from the input");
    return;
  }
  for (auto _ : state) {
    Ours(stream, &out, &work);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["ratio"] = static_cast<double>(stream.size()) / data.size();
}

// DenseRange includes both ends, giving kinds 0, 1 and 2.
BENCHMARK(BM_Ours)->DenseRange(0, 2);
BENCHMARK(BM_Wimlib)->DenseRange(0, 2);
BENCHMARK(BM_OursMultiBlock64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
