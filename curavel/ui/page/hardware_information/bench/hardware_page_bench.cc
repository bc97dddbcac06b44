// The page's one-second updates on the headless kit at the window's size:
// (a) a usage sample through every tab (CPU, memory, two disks, two GPUs)
// and the window's paint; (b) one round of the process detector's three
// events with a 2,000-process brand list and 15 top rows of four GPU entries
// each, from JSON text to rows, and the paint; (c) the first fill of those
// 2,000 rows. Beside them a bare loop drawing as many curves and texts
// straight on cairo.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>

#include "base/json_text.h"
#include "curavel/hardware_index_converter.h"
#include "curavel/ui/page/hardware_information/ui_tab_hardware_information.h"
#include "curavel/ui/ui_main.h"
#include "curavel/ui/ui_test_support.h"
#include "plugins/system_info/public/system_basic_info.h"

namespace curavel::curavel_test {
namespace {

using nlohmann::json;

// The device ids must stay in step with Sample and Process, which name the same two disks and the
// same two adapters by number. The install time of 0 takes the unknown-date path, while the start
// time is formatted as a real date.
const char kBasicInfo[] = R"({
  "os": {"name": "Debian", "version": "12", "install_time_s": 0, "start_up_time_s": 1700000000},
  "cpu": {"cores": 8, "logical_processors": 16, "max_speed_mhz": 3200, "model_name": "Test CPU"},
  "memory": {"physical_memory_available_bytes": 4294967296, "physical_memory_total_bytes": 17179869184},
  "gpus": [{"device_id": "0x00000000-0x1A2B3C4D", "display_name": "GPU A", "dedicated_memory_bytes": 1073741824},
           {"device_id": "0x00000000-0x00005E6F", "display_name": "GPU B"}],
  "disks": [{"device_id": "disk0", "model_name": "Disk A", "type": "SSD", "disk_index": 0,
             "capacity_bytes": 1099511627776, "volumes": [{"mount_point": "/", "capacity_bytes": 549755813888,
                                                            "free_bytes": 274877906944}]},
            {"device_id": "disk1", "model_name": "Disk B", "type": "HDD", "disk_index": 1,
             "capacity_bytes": 2199023255552, "volumes": [{"mount_point": "/data", "capacity_bytes": 2199023255552,
                                                            "free_bytes": 1099511627776}]}]
})";

std::string Sample(int i) {
  // 37 shares no factor with 100, so the value runs 0, 37, 74, 11 and so on through all hundred
  // values before repeating, and neighbouring samples differ. The disk and GPU figures are
  // fractions of it: 74 gives 37 for the first disk and 18.5 for the first GPU.
  double v = (i * 37) % 100;
  return base::WriteJsonText(json{
      {"cpu", {{"cpu_usage_percent", v}, {"current_speed_mhz", 2400 + i % 300}}},
      {"memory", {{"physical_memory_available_bytes", 4294967296ull}, {"physical_memory_total_bytes", 17179869184ull},
                  {"page_file_available_bytes", 1073741824ull}, {"page_file_total_bytes", 2147483648ull}}},
      {"disks", json::array({{{"device_id", "disk0"}, {"disk_index", 0}, {"active_time_usage_percent", v / 2}},
                             {{"device_id", "disk1"}, {"disk_index", 1}, {"active_time_usage_percent", v / 3}}})},
      {"gpus", json::array({{{"adapter_luid", 0x1A2B3C4D}, {"gpu_usage_3d_percent", v / 4}},
                            {{"adapter_luid", 0x5E6F}, {"gpu_usage_copy_percent", v / 5}}})}});
}

// For one pid, two rounds differ only in the CPU figure and the read count: pid 100 has 0.0 per
// cent in round 0 and 0.1 in round 1. The byte sizes are 32-bit products, which fit for the pids
// used here; 4096 * pid would wrap from pid 1048576.
json Process(uint32_t pid, int round) {
  json gpus = json::array();
  // The four entries alternate between the two adapters, so each adapter occurs twice per process:
  // usages 0 and 2 on the first, 1 and 3 on the second.
  for (int g = 0; g < 4; ++g) gpus.push_back({{"adapter_luid", g % 2 ? 0x5E6F : 0x1A2B3C4D}, {"gpu_usage_3d_percent", g}});
  std::string name = "proc" + std::to_string(pid);
  return {{"pid", pid}, {"name", name}, {"cpu_usage_percent", (pid * 7 + round) % 100 / 10.0},
          {"running_time_us", 1000000 + pid}, {"private_bytes", 2048 * pid}, {"working_set", 4096 * pid},
          {"private_working_set", 1024 * pid}, {"page_faults", pid}, {"io_read_count_delta", round},
          {"io_write_count_delta", 2}, {"path", "/opt/product/" + name}, {"cmd_line", "/opt/product/" + name + " --run"},
          {"gpu_info", gpus}};
}

// Pids start at 100 whatever the count, so the 15 processes of a top list are also the first 15 of
// a 2,000-process list for the same round.
std::string ProcessList(int count, int round) {
  json list = json::array();
  for (int i = 0; i < count; ++i) list.push_back(Process(100 + i, round));
  return base::WriteJsonText(list);
}

// A test fixture used as a plain object: no test runner is involved, so the constructor calls
// SetUp and the destructor TearDown. Once constructed, the hardware page is open, its basic
// information is answered and its curves have a history.
class PageEnv : public UiTest {
 public:
  PageEnv() {
    SetUp();
    HardwareIndexConverter::GetInstance()->ResetForTesting();
    // The fake objects are added before the window is built, so that code running during its
    // creation can already find them.
    shell.engine->Add("tools_kit");
    detector = shell.engine->Add("global.proc_detector");
    system_info = shell.engine->Add("global.system_info");
    shell.current.name = "product";
    shell.current.exe_filename = "product.exe";
    shell.current.absolute_path = "/opt/product";
    // Clearing the factories first leaves the hardware page's as the only one set. This has to
    // happen before the window is created.
    GetTopPageFactories() = {};
    GetTopPageFactories().hardware_information = &CreateTabHardwareInformationUI;
    window = new CuravelMainUI();
    window->CreateMainWindow();
    window->ShowWindow();
    driver = std::make_unique<ui::TestDriver>(window);
    driver->Select("main_tab", 1);
    // The converter gets the same text as the page's own request below, so both know the same
    // devices. The text has to parse, because the result is dereferenced at once.
    HardwareIndexConverter::GetInstance()->Update(*zel::plugin::system_info::ParseSystemBasicInfo(kBasicInfo));
    // This answers the requests recorded so far, so it has to come after the tab is selected.
    for (Invocation* call : system_info->Calls("action.get_system_info")) call->reply(true, kBasicInfo);
    driver->RunPending();
    // Timing should start with filled curves. 120 samples match the points per curve in the bare
    // cairo loop.
    for (int i = 0; i < 120; ++i) Fire(system_info.get(), "event.system_total_usage", Sample(i));
  }
  ~PageEnv() override {
    TearDown();
    // The factories and the converter are global and outlive this object, so both are emptied for
    // the next benchmark in the same process.
    GetTopPageFactories() = {};
    HardwareIndexConverter::GetInstance()->ResetForTesting();
  }
  void TestBody() override {}
  // Pending work is run before returning, so whatever the event posted falls inside the caller's
  // timed section and not into a later one.
  void Fire(FakeObject* object, const char* event, const std::string& payload) {
    object->Fire(event, payload);
    driver->RunPending();
  }
  // The three events are handled one after another, each completely before the next. The totals
  // are the same text in every round; only the top and brand texts vary.
  void DetectorRound(const std::string& brand, const std::string& top) {
    Fire(detector.get(), "event_info_data_total_usage",
         R"({"proc_num":2015,"cpu_usage_percent":12.3,"private_bytes":536870912,"working_set":3221225472})");
    Fire(detector.get(), "event_info_data_top_n", top);
    Fire(detector.get(), "event_info_data_brand", brand);
  }

  std::shared_ptr<FakeObject> detector, system_info;
  CuravelMainUI* window = nullptr;
  std::unique_ptr<ui::TestDriver> driver;
};

void BM_UsageSampleAndPaint(benchmark::State& state) {
  PageEnv env;
  int i = 0;
  std::vector<std::string> samples;
  // The texts are written before the loop, so the clock sees them being read but not produced. The
  // loop then cycles through the 64 of them.
  for (int s = 0; s < 64; ++s) samples.push_back(Sample(s));
  for (auto _ : state) {
    env.Fire(env.system_info.get(), "event.system_total_usage", samples[i++ % samples.size()]);
    // DoNotOptimize makes the result count as used, so the compiler cannot drop it.
    benchmark::DoNotOptimize(env.window->Render());
  }
}
BENCHMARK(BM_UsageSampleAndPaint)->Unit(benchmark::kMillisecond);

// Rounds alternate between two record sets, so every round changes what is
// shown. `timed` says which stage the clock sees.
enum class Timed { kRoundAndPaint, kRoundOnly, kPaintOnly };

void RunDetectorRounds(benchmark::State& state, Timed timed) {
  PageEnv env;
  const std::string brand[2] = {ProcessList(2000, 0), ProcessList(2000, 1)};
  const std::string top[2] = {ProcessList(15, 0), ProcessList(15, 1)};
  // The untimed first round creates the rows and paints them. It uses set 1 because the loop
  // starts with set 0, so even the first timed round changes existing rows.
  env.DetectorRound(brand[1], top[1]);
  env.window->Render();
  int round = 0;
  for (auto _ : state) {
    // The clock is stopped around the stage that is not wanted: the events for kPaintOnly, the
    // paint for kRoundOnly. kRoundAndPaint never stops it. Both stages run in every mode, so each
    // paint has a fresh round to show.
    if (timed == Timed::kPaintOnly) state.PauseTiming();
    env.DetectorRound(brand[round % 2], top[round % 2]);
    ++round;
    if (timed == Timed::kPaintOnly) state.ResumeTiming();
    if (timed == Timed::kRoundOnly) state.PauseTiming();
    benchmark::DoNotOptimize(env.window->Render());
    if (timed == Timed::kRoundOnly) state.ResumeTiming();
  }
}

void BM_DetectorRoundOf2000AndPaint(benchmark::State& state) { RunDetectorRounds(state, Timed::kRoundAndPaint); }
BENCHMARK(BM_DetectorRoundOf2000AndPaint)->Unit(benchmark::kMillisecond);

// The stages of (b): the brand list's text to records, the three events
// without the paint (parse and rows), and the paint of a round's changes.
void BM_BrandListTextToRecords(benchmark::State& state) {
  std::string brand = ProcessList(2000, 0);
  for (auto _ : state) {
    // A new vector each time, so its growth to 2,000 records is part of the measurement. No page
    // is needed here.
    std::vector<zel::sysinfo::ProcUsageInfo> records;
    benchmark::DoNotOptimize(ParseProcessList(brand, &records));
  }
}
BENCHMARK(BM_BrandListTextToRecords)->Unit(benchmark::kMillisecond);

void BM_DetectorRoundOf2000WithoutPaint(benchmark::State& state) { RunDetectorRounds(state, Timed::kRoundOnly); }
BENCHMARK(BM_DetectorRoundOf2000WithoutPaint)->Unit(benchmark::kMillisecond);

void BM_PaintAfterDetectorRound(benchmark::State& state) { RunDetectorRounds(state, Timed::kPaintOnly); }
BENCHMARK(BM_PaintAfterDetectorRound)->Unit(benchmark::kMillisecond);

void BM_FirstFillOf2000Rows(benchmark::State& state) {
  std::string brand = ProcessList(2000, 0);
  for (auto _ : state) {
    state.PauseTiming();
    // Rows can be filled for the first time only once per page, so every iteration needs a new
    // one. Building it happens while the clock is stopped.
    auto env = std::make_unique<PageEnv>();
    state.ResumeTiming();
    env->Fire(env->detector.get(), "event_info_data_brand", brand);
    benchmark::DoNotOptimize(env->window->Render());
    state.PauseTiming();
    // Destroyed by hand while the clock is stopped; left to the end of the loop body, the teardown
    // would be timed.
    env.reset();
    state.ResumeTiming();
  }
}
// The count is fixed because the library would otherwise choose it from the timed part alone,
// while each iteration also pays for building a whole page.
BENCHMARK(BM_FirstFillOf2000Rows)->Unit(benchmark::kMillisecond)->Iterations(5);

// Six curves of 120 points with a grid, and the texts of the visible rows of
// both tables, drawn straight on cairo at the window's size.
void BM_BareCairoCurvesAndTexts(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1120, 720);
  int round = 0;
  for (auto _ : state) {
    // The surface is kept across frames, while the context is made anew for each; the white paint
    // below covers the previous frame.
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    for (int curve = 0; curve < 6; ++curve) {
      // Curve 0 is the large one, 780 by 220 at (300, 80). The other five are 180 by 40, stacked
      // at x = 10 with their tops at 140, 200, 260, 320 and 380.
      double x0 = curve == 0 ? 300 : 10, y0 = curve == 0 ? 80 : 80 + curve * 60;
      double w = curve == 0 ? 780 : 180, h = curve == 0 ? 220 : 40;
      cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
      for (int g = 0; g <= 10; ++g) {
        cairo_move_to(cr, x0, y0 + h * g / 10);
        cairo_line_to(cr, x0 + w, y0 + h * g / 10);
      }
      // Stroking also clears the path, so the grid is not drawn again in the curve's colour.
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
      for (int p = 0; p < 120; ++p) {
        // Cairo's y grows downwards, so the value is subtracted from the bottom edge: in the first
        // frame, point 1 of curve 0 has value 37 and lands at 80 + 220 - 81.4 = 218.6. Adding
        // `round` changes the curve each frame.
        double y = y0 + h - h * ((p * 37 + round + curve) % 100) / 100.0;
        // Dividing by 119 puts the first of the 120 points on the left edge and the last on the
        // right edge.
        if (p == 0) cairo_move_to(cr, x0 + w * p / 119, y);
        else cairo_line_to(cr, x0 + w * p / 119, y);
      }
      cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    // 300 texts a frame, all starting inside the surface: the last row is at y = 688 and the last
    // column at x = 992. `round % 9` changes the digits from one frame to the next.
    for (int row = 0; row < 30; ++row) {
      for (int col = 0; col < 10; ++col) {
        std::string text = "proc" + std::to_string(100 + row) + " " + std::to_string(col * 7 + round % 9);
        cairo_move_to(cr, 20 + col * 108, 340 + row * 12);
        cairo_show_text(cr, text.c_str());
      }
    }
    cairo_destroy(cr);
    // Flushing inside the loop makes any drawing still pending count towards this frame.
    cairo_surface_flush(surface);
    ++round;
  }
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_BareCairoCurvesAndTexts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace curavel::curavel_test

BENCHMARK_MAIN();
