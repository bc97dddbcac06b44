/*
 * Brings the library up and takes it down. Init stores the parsed configuration under lock_,
 * starts the library thread, hands its runner to the task manager and posts the rest of the set-up
 * to that thread. Release goes the other way: running tasks are cancelled first, then the
 * settings, thread pool and network thread are torn down on the library thread, and at last that
 * thread is joined. init_mutex_ keeps init and release from overlapping, while lock_ guards the
 * stored fields and the count of pool workers.
 */
#include "components/vespin_devtools/vespin_interface/common/vespin_manager.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/command_line.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/time.h"
#include "components/cronet/simple_url_request_manager.h"
#include "components/vespin_devtools/devtools/handler/utils/net_io_thread.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_common_task_runner.h"
#include "components/vespin_devtools/vespin_interface/common/vespin_settings.h"
#include "components/vespin_devtools/vespin_interface/private/vespin_task_manager.h"
#include "components/vespin_devtools/vespin_interface/vespin_sdk.h"

namespace vespin_interface {

VespinManager& VespinManager::Get() {
  static base::NoDestructor<VespinManager> manager;
  return *manager;
}

// One processor is left for other work, within 3 to 7 workers: 4 processors give 3, 6 give 5, 16
// give 7. hardware_concurrency may return 0 when the number is unknown; that becomes -1 and is
// raised to 3.
int VespinManager::PoolWorkerCount() {
  int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors - 1, 3, 7);
}

VespinManager::LogConfig VespinManager::log_config() const {
  std::lock_guard<std::mutex> lock(lock_);
  return log_config_;
}

// Both early returns come before any field is written, so a refused call leaves the stored
// configuration as it was. Success means the set-up step was queued, not that it has run.
int32_t VespinManager::InitSdkSettings(const std::string& json) {
  std::lock_guard<std::mutex> init_lock(init_mutex_);
  if (initialized_.load()) return kVespinAlreadyInitialized;
  nlohmann::json config = base::ParseJsonText(json);
  if (!config.is_object()) return kVespinInvalidJson;

  {
    std::lock_guard<std::mutex> lock(lock_);
    if (auto it = config.find("log_config"); it != config.end() && it->is_object()) {
      log_config_.log_path = base::JsonString(*it, "log_path");
      log_config_.min_log_level = static_cast<int32_t>(base::JsonInt(*it, "min_log_level", 2));
      log_config_.process_name = base::JsonString(*it, "process_name");
      log_config_.launch_time = base::JsonString(*it, "LaunchTimeString");
    }
    access_key_ = base::JsonString(config, "info_key");
    osprel_env_ = false;
    if (auto it = config.find("osprel_config"); it != config.end() && it->is_object()) {
      osprel_env_ = base::JsonBool(*it, "is_osprel_env", false);
    }
  }

  // A library without its thread could only refuse every task, so the init
  // fails instead of reporting success.
  if (!VespinCommonTaskRunner::Get().Start()) {
    LOG(ERROR) << "proxy thread start error: StartWithOptions";
    VespinCommonTaskRunner::Get().Stop();
    // Undo what was stored above, so a failed init leaves no key or log settings behind and a
    // later call starts from defaults.
    std::lock_guard<std::mutex> lock(lock_);
    log_config_ = LogConfig();
    access_key_.clear();
    osprel_env_ = false;
    return kVespinNoTaskRunner;
  }
  scoped_refptr<base::SingleThreadTaskRunner> runner = VespinCommonTaskRunner::Get().GetTaskRunner();
  VespinTaskManager::Get().SetTaskRunner(runner);
  initialized_.store(true);
  // The library thread runs its queue in order, so a task queued after this call returns finds the
  // pool and the settings ready.
  runner->PostTask(base::Location("InitSdkSettings"),
                   base::BindOnce(&VespinManager::SetupOnSdkThread, base::Unretained(this)));
  return kVespinOk;
}

void VespinManager::SetupOnSdkThread() {
  if (!base::CommandLine::InitializedForCurrentProcess()) base::CommandLine::Init(0, nullptr);

  // A pool the host has already installed is used as it is; own_pool_ then stays null and teardown
  // leaves that pool alone.
  base::ThreadPoolInstance* pool = base::ThreadPoolInstance::Get();
  if (!pool) {
    auto own = std::make_unique<base::ThreadPoolInstance>(kPoolName);
    base::ThreadPoolInstance::InitParams params(PoolWorkerCount());
    params.suggested_reclaim_time = base::Seconds(5);
    // The manager is passed as the worker observer, which is what keeps worker_count_ current.
    // Those callbacks take lock_, so it is not held here.
    own->Start(params, this);
    {
      std::lock_guard<std::mutex> lock(lock_);
      // A plain pointer, since ownership moves to the global instance just below; teardown uses it
      // to recognise the pool.
      own_pool_ = own.get();
    }
    base::ThreadPoolInstance::Set(std::move(own));
  }

  // Copy the fields out first, so that lock_ is not held during the calls into the settings.
  LogConfig log;
  std::string key;
  bool osprel;
  {
    std::lock_guard<std::mutex> lock(lock_);
    log = log_config_;
    key = access_key_;
    osprel = osprel_env_;
  }
  VespinSettings& settings = VespinSettings::Get();
  if (!log.log_path.empty()) {
    settings.set_log_dir(log.log_path);
    std::string launch = log.launch_time;
    // Without a launch time in the init text, the current local time stands in for it. Both values
    // are set only when a log path was given.
    if (launch.empty()) {
      base::Time::Exploded now;
      base::Time::Now().LocalExplode(&now);
      launch = base::FileTimeStamp(now);
    }
    settings.set_launch_time(launch);
  }
  if (osprel) SetOsprelEnv();
  settings.set_access_key(key);

  zel::SetRequestManagerProxyFlag();
  // A proxy the user set before this step keeps its place.
  if (zel::GetSimpleUrlRequestProxy().empty()) zel::SetSimpleUrlRequestProxy("proxy-system");
}

// Must not be called on the library thread, which would then wait for a step in its own queue.
// init_mutex_ is held to the end, so a concurrent init starts only after the old thread is joined.
void VespinManager::ReleaseSDK() {
  std::lock_guard<std::mutex> init_lock(init_mutex_);
  if (!initialized_.load()) return;
  // Shared with the posted step, so the event outlives whichever side finishes with it first.
  auto released = std::make_shared<base::WaitableEvent>();
  scoped_refptr<base::SingleThreadTaskRunner> runner = VespinCommonTaskRunner::Get().GetTaskRunner();
  initialized_.store(false);
  bool posted = runner && runner->PostTask(
      base::Location("ReleaseSDK"), base::OnceClosure([this, released] {
        VespinTaskManager::Get().Release(base::BindOnce(&VespinManager::TeardownOnSdkThread,
                                                        base::Unretained(this), released));
      }));
  // If nothing could be posted, no one would signal the event, so the wait is skipped.
  if (posted) released->Wait();
  VespinCommonTaskRunner::Get().Stop();
}

void VespinManager::TeardownOnSdkThread(std::shared_ptr<base::WaitableEvent> released) {
  VespinSettings::Get().Reset();
  ClearOsprelEnv();
  base::ThreadPoolInstance* own_pool;
  {
    std::lock_guard<std::mutex> lock(lock_);
    log_config_ = LogConfig();
    access_key_.clear();
    osprel_env_ = false;
    own_pool = own_pool_;
    own_pool_ = nullptr;
  }
  // Only a pool this library made is shut down: the host's pool is not ours.
  bool shut_own_pool = own_pool && base::ThreadPoolInstance::Get() == own_pool;
  if (shut_own_pool) own_pool->Shutdown();
  devtools::StopNetIoThread();

  base::WaitableEvent* wait = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The count is checked and the event made under one lock, so the last worker cannot leave
    // unnoticed in between. With no workers left there is no event and no wait.
    if (shut_own_pool && worker_count_ > 0) {
      workers_gone_ = std::make_unique<base::WaitableEvent>();
      wait = workers_gone_.get();
    }
  }
  if (wait) {
    wait->Wait();
    // The last worker signals while holding lock_; taking it here means its Signal call has
    // returned before the event is destroyed.
    std::lock_guard<std::mutex> lock(lock_);
    workers_gone_.reset();
  }
  // Gone, so a later init makes a fresh pool.
  if (shut_own_pool) base::ThreadPoolInstance::Set(nullptr);
  // Comes last, because ReleaseSDK goes on to stop this thread as soon as it wakes.
  released->Signal();
}

void VespinManager::OnWorkerThreadMainEntry() {
  std::lock_guard<std::mutex> lock(lock_);
  ++worker_count_;
}

void VespinManager::OnWorkerThreadMainExit() {
  std::lock_guard<std::mutex> lock(lock_);
  // With three workers the count goes 2, 1, 0 and only the last exit signals. Outside a teardown
  // there is no event, so reaching 0 does nothing.
  if (--worker_count_ == 0 && workers_gone_) workers_gone_->Signal();
}

}  // namespace vespin_interface
