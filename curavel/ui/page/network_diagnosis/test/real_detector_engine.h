// For the page's tests and benchmarks against the real plug-ins: an engine
// with the real detector over a Vespin instance of its own and the real
// tools plug-in, whose replies the test's thread runs.
#ifndef CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TEST_REAL_DETECTOR_ENGINE_H_
#define CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TEST_REAL_DETECTOR_ENGINE_H_

#include <memory>
#include <string>

#include "curavel/ui/ui_test_support.h"
#include "plugins/net_detector/vespin_detector/vespin_detector.h"
#include "plugins/tools_kit/tools_kit.h"
#include "src/engine/engine_implement.h"

namespace curavel::curavel_test {

class RealDetectorEngine {
 public:
  // Initialises the library; make it before the page, which asks for the
  // tools plug-in as it is built.
  RealDetectorEngine()
      : worker_(std::make_unique<zel::plugin::vespin_detector::VespinDetecter>(
            zel::plugin::vespin_detector::DefaultVespinFunctions(),
            zel::plugin::vespin_detector::VespinDetecter::Settings{"", "k3y-for-tests"})),
        runner_(std::make_shared<EngineReplyRunner>()),
        engine_(zel::EngineImplement::Create(runner_)) {
    auto factory = std::make_shared<Factory>(worker_.get());
    ok_ = engine_->RegisterPluginObjectFactory("VespinDetector", factory) &&
          engine_->RegisterPluginObjectFactory("tools_kit", factory) &&
          engine_->RegisterGlobalPluginObject("global.vespin_detector", "VespinDetector", "") &&
          engine_->RegisterGlobalPluginObject("tools_kit", "tools_kit", "");
  }
  // The engine ends first (the detector releases the library), then the
  // library's instance.
  ~RealDetectorEngine() {
    engine_.reset();
    runner_->RunPending();
    worker_.reset();
  }
  RealDetectorEngine(const RealDetectorEngine&) = delete;
  RealDetectorEngine& operator=(const RealDetectorEngine&) = delete;

  bool ok() const { return ok_; }
  const std::shared_ptr<zel::EngineImplement>& engine() const { return engine_; }
  void RunPending() { runner_->RunPending(); }

 private:
  class Factory : public zel::PluginObjectFactory {
   public:
    explicit Factory(zel::plugin::vespin_detector::VespinDetecter* worker) : worker_(worker) {}
    std::shared_ptr<zel::PluginObject> Create(std::string type, std::string) override {
      if (type == "VespinDetector")
        return std::make_shared<zel::plugin::vespin_detector::VespinDetector>([w = worker_] { return w; });
      if (type == "tools_kit") return std::make_shared<zel::plugin::tools_kit::ToolsKit>();
      return nullptr;
    }
    bool IsLightObject(std::string) override { return false; }

   private:
    zel::plugin::vespin_detector::VespinDetecter* worker_;
  };

  std::unique_ptr<zel::plugin::vespin_detector::VespinDetecter> worker_;
  std::shared_ptr<EngineReplyRunner> runner_;
  std::shared_ptr<zel::EngineImplement> engine_;
  bool ok_ = false;
};

}  // namespace curavel::curavel_test

#endif  // CURAVEL_UI_PAGE_NETWORK_DIAGNOSIS_TEST_REAL_DETECTOR_ENGINE_H_
