/*
 * Checks how cumulative GPU engine counters become usage percentages per process, and how the DRM
 * counter source collects those counters. For the sampler, a test puts a timestamp, engines and
 * process counters into a fixture source, takes a sample and asks for the usage of one pid. The
 * DRM part runs the real source on proc and sys trees built in a temporary directory, first alone
 * and then under a sampler. The last test covers the mapping from DRM engine names to engine
 * types.
 */
#include "plugins/system_info/process_detector/proc_info_nt_gpu.h"

#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <fstream>

#include "base/logging.h"
#include "plugins/system_info/common/luid.h"
#include "testing/temp_dir.h"

namespace zel::proc_detector {
namespace {

// Timestamps and running times count units of 100 ns, so ten million of them make a second.
constexpr uint64_t kSecond = 10000000;
constexpr uint32_t kAdapter = 0xC4A1;

// Gives the sampler exactly what a test has put into next. The fields are public so that a test
// can change them between samples.
class FixtureSource : public GpuCounterSource {
 public:
  bool Open() override {
    // Counted before the result is known, so failed attempts show up too.
    ++opens;
    return open_result;
  }
  bool Query(GpuCounterSample* sample) override {
    *sample = next;
    return true;
  }
  std::map<uint32_t, EngineCounts> Adapters() override { return adapters; }

  int opens = 0;
  bool open_result = true;
  GpuCounterSample next;
  // Number of engines by type. Copy has two, so one copy engine that is busy all the time reads 50
  // percent.
  std::map<uint32_t, EngineCounts> adapters{{kAdapter, {1, 2, 1, 1, 1}}};
};

GpuCounterSample::Engine Engine(uint32_t instance, uint32_t pid, EngineType type, uint64_t running_time,
                                uint32_t adapter = kAdapter) {
  // running_time is the total since the engine client started, not the part since the last sample;
  // the sampler forms the difference.
  return {instance, pid, adapter, type, running_time, 0};
}

class GpuSamplerTest : public testing::Test {
 protected:
  GpuSamplerTest() {
    auto source = std::make_unique<FixtureSource>();
    // The pointer has to be taken before the move. The sampler owns the source, so source_ is
    // valid as long as sampler_ lives.
    source_ = source.get();
    sampler_ = std::make_unique<GpuEngineSampler>(std::move(source));
  }

  void SampleAt(uint64_t time, std::vector<GpuCounterSample::Engine> engines,
                std::vector<GpuCounterSample::Process> processes = {}) {
    // The whole sample is replaced: an engine left out of the list is absent from this sample,
    // even if the previous one had it.
    source_->next.timestamp = time;
    source_->next.engines = std::move(engines);
    source_->next.processes = std::move(processes);
    sampler_->Sample();
  }

  FixtureSource* source_;
  std::unique_ptr<GpuEngineSampler> sampler_;
};

TEST_F(GpuSamplerTest, EngineShareOfTheInterval) {
  // 3D has run for 1.5 s against an assumed 1 s, which gives 150. Copy has run for 0.5 s, shared
  // between two engines, which gives 25.
  uint64_t t0 = 1000 * kSecond;
  // First sample: the whole running time so far counts, over a 1 s interval.
  SampleAt(t0, {Engine(1, 42, EngineType::k3D, 3 * kSecond / 2), Engine(2, 42, EngineType::kCopy, kSecond / 2)});
  std::vector<sysinfo::GpuUsage> usage = sampler_->GetUsage(42);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].adapter_luid, kAdapter);
  EXPECT_FLOAT_EQ(usage[0].gpu_usage_3d_percent, 150.0f) << "may read above 100 once";
  EXPECT_FLOAT_EQ(usage[0].gpu_usage_copy_percent, 25.0f) << "two copy engines";

  // One second later: 3D fully busy, one of the two copy engines fully busy,
  // two engines of other types a quarter each; an unknown adapter's engine
  // counts nowhere.
  SampleAt(t0 + kSecond, {Engine(1, 42, EngineType::k3D, 5 * kSecond / 2),
                          Engine(2, 42, EngineType::kCopy, 3 * kSecond / 2),
                          Engine(3, 42, EngineType::kOther, kSecond / 4),
                          Engine(4, 42, EngineType::kOther, kSecond / 4),
                          Engine(5, 42, EngineType::k3D, kSecond, 0xBEEF)});
  usage = sampler_->GetUsage(42);
  ASSERT_EQ(usage.size(), 1u);
  // 3D grew from 1.5 s to 2.5 s, a full second. Copy grew from 0.5 s to 1.5 s, one second over two
  // engines. The two other engines are new, so their whole 0.25 s each counts, together half of
  // the single engine of that type.
  EXPECT_FLOAT_EQ(usage[0].gpu_usage_3d_percent, 100.0f);
  EXPECT_FLOAT_EQ(usage[0].gpu_usage_copy_percent, 50.0f);
  EXPECT_FLOAT_EQ(usage[0].gpu_usage_other_percent, 50.0f);
  EXPECT_FLOAT_EQ(usage[0].gpu_usage_encode_percent, 0.0f);
  EXPECT_TRUE(sampler_->GetUsage(7).empty());
}

TEST_F(GpuSamplerTest, ProcessCountersAloneGiveZeroEntriesAndUnknownAdaptersNothing) {
  // Pid 8 has a process counter but no engine, which is enough for an entry when the adapter is
  // known. The one engine belongs to pid 1 and must not show up under the other pids.
  SampleAt(5 * kSecond, {Engine(1, 1, EngineType::k3D, kSecond)},
           {{8, kAdapter, 0, 0, 4096}, {9, 0xBEEF, 0, 0, 4096}, {10, kAdapter, 0, 0, 0}});
  std::vector<sysinfo::GpuUsage> usage = sampler_->GetUsage(8);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].gpu_usage_3d_percent, 0.0f);
  EXPECT_EQ(usage[0].gpu_usage_other_percent, 0.0f);
  EXPECT_TRUE(sampler_->GetUsage(9).empty()) << "adapter not in the map";
  EXPECT_TRUE(sampler_->GetUsage(10).empty()) << "all counters 0";
}

TEST_F(GpuSamplerTest, ZeroIntervalGivesNoNaN) {
  SampleAt(0, {Engine(1, 5, EngineType::k3D, kSecond)});
  // A loop, because an empty list is as acceptable here as an entry of zero.
  for (const sysinfo::GpuUsage& usage : sampler_->GetUsage(5)) {
    EXPECT_FALSE(std::isnan(usage.gpu_usage_3d_percent));
    EXPECT_EQ(usage.gpu_usage_3d_percent, 0.0f);
  }
  // The running time grows by a second while the timestamp stands still. The process must stay
  // listed, and its percentage must still be a number.
  SampleAt(0, {Engine(1, 5, EngineType::k3D, 2 * kSecond)});
  ASSERT_EQ(sampler_->GetUsage(5).size(), 1u);
  EXPECT_FALSE(std::isnan(sampler_->GetUsage(5)[0].gpu_usage_3d_percent));
}

TEST_F(GpuSamplerTest, OpensAtMostThreeTimes) {
  source_->open_result = false;
  // Nothing in the test calls Open, so the attempts come from Sample. After the third failure the
  // last two calls must leave the source alone.
  for (int i = 0; i < 5; ++i) sampler_->Sample();
  EXPECT_EQ(source_->opens, 3);
}

TEST(DrmCounterSourceTest, ClientStatisticsOfOpenDrmFiles) {
  zc::testing::ScopedTempDir dir;
  namespace fs = std::filesystem;
  auto write = [&](const fs::path& relative, const std::string& text) {
    // The stream does not create missing directories. The path must be relative, since joining an
    // absolute one would drop the temporary directory.
    fs::create_directories((dir.path() / relative).parent_path());
    std::ofstream(dir.path() / relative) << text;
  };
  // The directory name is the PCI address, which drm-pdev in the fdinfo text repeats. That is what
  // ties a client to its adapter.
  fs::path pci = "sys/devices/pci0000:00/0000:00:02.0";
  write(pci / "vendor", "0x8086\n");
  write("sys/bus/pci/drivers/i915/bind", "");
  fs::create_directory_symlink(dir.path() / "sys/bus/pci/drivers/i915", dir.path() / pci / "driver");
  fs::create_directories(dir.path() / pci / "drm/card0");
  fs::create_directory_symlink(dir.path() / pci, dir.path() / pci / "drm/card0/device");
  fs::create_directories(dir.path() / "sys/class/drm");
  fs::create_directory_symlink(dir.path() / pci / "drm/card0", dir.path() / "sys/class/drm/card0");
  // Two descriptors of one client, and a file that is not a DRM device.
  fs::create_directories(dir.path() / "proc/77/fd");
  // The links may dangle: creating one does not need its target, so no GPU has to be present.
  fs::create_symlink("/dev/dri/renderD128", dir.path() / "proc/77/fd/5");
  fs::create_symlink("/dev/dri/card0", dir.path() / "proc/77/fd/6");
  fs::create_symlink("/tmp/log", dir.path() / "proc/77/fd/7");
  // Client 12 has used render for 2 s, copy not at all and video for 0.5 s on two engines. Both
  // descriptors carry the same text, so counting by descriptor would double it.
  std::string info =
      "pos:\t0\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t12\n"
      "drm-engine-render:\t2000000000 ns\ndrm-engine-copy:\t0 ns\ndrm-engine-video:\t500000000 ns\n"
      "drm-engine-capacity-video:\t2\n";
  write("proc/77/fdinfo/5", info);
  write("proc/77/fdinfo/6", info);
  write("proc/77/fdinfo/7", "pos:\t0\n");

  sysinfo::SystemRoots roots;
  roots.proc = (dir.path() / "proc").string();
  roots.sys = (dir.path() / "sys").string();
  std::unique_ptr<GpuCounterSource> source = CreateDrmCounterSource(roots);
  ASSERT_TRUE(source->Open());
  uint32_t luid = sysinfo::LuidForDevice("0000:00:02.0").low;
  EXPECT_EQ(source->Adapters().count(luid), 1u);
  GpuCounterSample sample;
  ASSERT_TRUE(source->Query(&sample));
  ASSERT_EQ(sample.processes.size(), 1u);
  // The copy engine is among the three although it has run for 0 ns.
  ASSERT_EQ(sample.engines.size(), 3u) << "one client counted once";
  // 2000000000 ns are 20000000 units of 100 ns.
  EXPECT_EQ(sample.engines[0].running_time, 20000000u);
  EXPECT_EQ(sample.engines[0].pid, 77u);
  EXPECT_EQ(sample.engines[0].adapter, luid);
  EXPECT_EQ(sample.engines[0].type, EngineType::k3D);
  EXPECT_EQ(sample.engines[2].type, EngineType::kVideoDecode);
  EXPECT_NE(sample.engines[0].instance_id, sample.engines[2].instance_id);

  GpuEngineSampler sampler(CreateDrmCounterSource(roots));
  sampler.Sample();
  std::vector<sysinfo::GpuUsage> usage = sampler.GetUsage(77);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].adapter_luid, luid);
  // The timestamp comes from the source and not from the test, so these checks ask for a share
  // above zero instead of an exact figure.
  EXPECT_GT(usage[0].gpu_usage_3d_percent, 0.0f);
  EXPECT_GT(usage[0].gpu_usage_decode_percent, 0.0f);
  EXPECT_EQ(usage[0].gpu_usage_copy_percent, 0.0f);
}

TEST(GpuEngineNames, DrmEnginesMapToTypes) {
  struct Case {
    const char* drm;
    EngineType type;
  };
  // A numbered engine such as enc_1 keeps its type, video-enhance must not pass for video, and a
  // name that fits no type becomes kOther.
  const Case cases[] = {{"render", EngineType::k3D},          {"gfx", EngineType::k3D},
                        {"copy", EngineType::kCopy},          {"sdma", EngineType::kCopy},
                        {"video", EngineType::kVideoDecode},  {"dec", EngineType::kVideoDecode},
                        {"enc", EngineType::kVideoEncode},    {"enc_1", EngineType::kVideoEncode},
                        {"video-enhance", EngineType::kOther}, {"compute_x", EngineType::kOther}};
  for (const Case& c : cases) EXPECT_EQ(EngineTypeOf(c.drm), c.type) << c.drm;
}

}  // namespace
}  // namespace zel::proc_detector
