// Image sizing: a frame asked again for a size it made lately answers from
// its size cache instead of rescaling (raster) or re-rendering (SVG).

#include <benchmark/benchmark.h>

#include <string>

#include "ui/image.h"

namespace {

std::string Svg() {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">";
  for (int i = 0; i < 40; ++i) {
    svg += "<circle cx=\"" + std::to_string(i + 10) + "\" cy=\"32\" r=\"" + std::to_string(i % 20 + 4) +
           "\" fill=\"#3366cc\" fill-opacity=\"0.2\"/>";
  }
  return svg + "</svg>";
}

void BM_SvgCachedSize(benchmark::State& state) {
  std::string svg = Svg();
  ui::Image image = std::move(*ui::DecodeImage(svg.data(), svg.size()));
  for (auto _ : state) benchmark::DoNotOptimize(image.FrameBitmap(0, 48, 48));
}
BENCHMARK(BM_SvgCachedSize);

// Five sizes in turn overflow the four-entry cache: every call renders.
void BM_SvgRenderEachTime(benchmark::State& state) {
  std::string svg = Svg();
  ui::Image image = std::move(*ui::DecodeImage(svg.data(), svg.size()));
  uint64_t sizes[] = {40, 44, 48, 52, 56};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(image.FrameBitmap(0, sizes[i++ % 5], 0));
}
BENCHMARK(BM_SvgRenderEachTime);

void BM_LoadSvg(benchmark::State& state) {
  std::string svg = Svg();
  for (auto _ : state) benchmark::DoNotOptimize(ui::DecodeImage(svg.data(), svg.size()));
}
BENCHMARK(BM_LoadSvg);

}  // namespace

BENCHMARK_MAIN();
