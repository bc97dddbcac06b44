/*
 * Plays the library's part in tests. A start records its parameters, picks an id and keeps the
 * callback, and a single worker thread later runs queued results against the kept callbacks. One
 * mutex guards the script, the records and the queue, but result callbacks run with it released,
 * so they may call back into these functions. A scripted answer, id or result is used up by the
 * call that takes it and has to be set beforehand, while the code set for initialisation stays in
 * force.
 */
#include "plugins/net_detector/test/scripted_vespin.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

namespace zel::plugin::net_detector_test {

namespace {

std::string Text(const VespinBuffer* buffer) {
  return buffer ? vespin_detector::VespinBufferToString(*buffer) : std::string();
}

// Allocates one byte more than `length` reports, for the terminating zero: "abc" takes 4 bytes and
// reports 3. The caller owns the memory until free_buffer, whose delete[] matches this new[].
void Fill(VespinBuffer* out, const std::string& text, int32_t kind) {
  out->data = new char[text.size() + 1];
  std::memcpy(out->data, text.c_str(), text.size() + 1);
  out->length = static_cast<int32_t>(text.size());
  out->kind = kind;
}

}  // namespace

// thread_ is the last member declared, so the mutex, the queue and the flags exist before Loop()
// touches them.
ScriptedVespin::ScriptedVespin() : thread_([this] { Loop(); }) {}

ScriptedVespin::~ScriptedVespin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  // Joined outside the lock, which Loop() needs in order to wake up and finish.
  thread_.join();
}

void ScriptedVespin::Loop() {
  // Linux accepts at most 15 characters plus the terminator, and this name has exactly 15.
  pthread_setname_np(pthread_self(), "vespin sdk Thre");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // The queue can be empty here only when stop_ is set, so a stop still runs everything queued
    // before it.
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // Covers the time when a task has left the queue but is still running; without it Flush()
    // would return too early.
    busy_ = true;
    lock.unlock();
    task();
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

void ScriptedVespin::Deliver(uint32_t task_id, std::string json) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back([this, task_id, json] {
    VespinCallback callback{nullptr, nullptr};
    {
      std::lock_guard<std::mutex> inner(mutex_);
      // Looked up when the result's turn comes, not when it was queued, so a cancel in between
      // still drops it.
      auto it = callbacks_.find(task_id);
      if (it == callbacks_.end()) return;
      callback = it->second;
    }
    VespinTaskResult result{json.c_str(), static_cast<int32_t>(json.size()), 0, static_cast<int32_t>(task_id),
                            callback.user_data};
    if (callback.fn) callback.fn(&result);
  });
  cv_.notify_all();
}

// Must not be called from a result callback on the library thread: busy_ is true there, so it
// would wait for itself.
void ScriptedVespin::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

int32_t ScriptedVespin::StartTask(int type, const VespinBuffer* params, uint32_t* id,
                                  const VespinCallback* callback) {
  std::optional<std::string> quick;
  std::optional<std::string> inline_result;
  uint32_t task_id = 0;
  int32_t code = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    code = next_code_;
    next_code_ = 0;
    // This refusal hands out id 0, leaves no record in starts_ and keeps the scripted id and
    // results for a later start.
    if (code == kVespinNotInitialized) {
      *id = 0;
      return code;
    }
    // A scripted id does not move the counter: with the counter at 100, a scripted 7 gives 7 and
    // the start after it gives 101.
    task_id = next_id_ ? *next_id_ : ++id_counter_;
    next_id_.reset();
    *id = task_id;
    starts_.push_back({type, Text(params), task_id});
    // Any other refusal uses up its id and is recorded, but keeps no callback, and scripted
    // results stay for the next start.
    if (code != 0) return code;
    // A second start under a held id keeps the first task's callback.
    callbacks_.emplace(task_id, *callback);
    quick.swap(quick_result_);
    inline_result.swap(inline_result_);
  }
  // Calls the callback passed in, not the one in the map, so under a held id this result reaches
  // the new caller.
  if (inline_result) {
    VespinTaskResult result{inline_result->c_str(), static_cast<int32_t>(inline_result->size()), 0,
                            static_cast<int32_t>(task_id), callback->user_data};
    callback->fn(&result);
  }
  if (quick) {
    Deliver(task_id, *quick);
    // The mutex is free by now, so the library thread can deliver while this one sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// The functions that use the script or the records capture `this`, so this object must outlive
// their last call.
vespin_detector::VespinFunctions ScriptedVespin::Functions() {
  vespin_detector::VespinFunctions f;
  f.initialize = [this](const VespinBuffer* settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++init_count_;
    init_settings_ = Text(settings);
    return init_code_;
  };
  // As the library: release returns once nothing is being delivered.
  f.release = [this] {
    Flush();
    return 0;
  };
  f.set_proxy_config = [this](const VespinBuffer* b) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_input_ = Text(b);
    // The one-shot code is shared with the starts and import_certificate: whichever of them runs
    // first takes it.
    int32_t code = next_code_;
    next_code_ = 0;
    return code;
  };
  f.start_environment_check = [this](uint32_t* id, const VespinCallback* cb) { return StartTask(1, nullptr, id, cb); };
  f.start_domain_check = [this](const VespinBuffer* p, uint32_t* id, const VespinCallback* cb) {
    return StartTask(2, p, id, cb);
  };
  f.start_net_tool = [this](const VespinBuffer* p, uint32_t* id, const VespinCallback* cb) {
    return StartTask(3, p, id, cb);
  };
  f.start_speed_test = [this](const VespinBuffer* p, uint32_t* id, const VespinCallback* cb) {
    return StartTask(4, p, id, cb);
  };
  f.start_proxy_config_query = [this](uint32_t* id, const VespinCallback* cb) { return StartTask(5, nullptr, id, cb); };
  f.start_env_detect = [this](const VespinBuffer* p, uint32_t* id, const VespinCallback* cb) {
    return StartTask(6, p, id, cb);
  };
  f.start_net_detect = [this](const VespinBuffer* p, uint32_t* id, const VespinCallback* cb) {
    return StartTask(7, p, id, cb);
  };
  f.cancel_task = [this](int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.push_back(id);
    // Results still queued for the id are dropped from here on, but one whose callback was already
    // copied out still arrives. An unknown id is recorded and answered with 0 as well.
    callbacks_.erase(static_cast<uint32_t>(id));
    return 0;
  };
  f.import_certificate = [this](const VespinBuffer* b) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_input_ = Text(b);
    int32_t code = next_code_;
    next_code_ = 0;
    return code;
  };
  f.get_root_cert_list = [this](uint8_t selector, VespinBuffer* out) {
    Locked([&] { last_store_selector_ = selector; });
    Fill(out, selector ? R"({"cert_list":["Root A"]})" : R"({"cert_list":["Ca B"]})", kVespinBufferCertList);
    return 0;
  };
  f.get_adapters_info = [](VespinBuffer* out) {
    Fill(out, R"({"adapters_info":[{"ip":"10.0.0.2"}]})", kVespinBufferAdaptersInfo);
    return 0;
  };
  f.free_buffer = [](VespinBuffer* b) {
    delete[] b->data;
    // Cleared so that freeing the same buffer again deletes null, which does nothing.
    b->data = nullptr;
    b->length = 0;
    return 0;
  };
  return f;
}

int ScriptedVespin::init_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_count_;
}
std::vector<ScriptedVespin::Start> ScriptedVespin::starts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}
std::vector<int32_t> ScriptedVespin::cancels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancels_;
}
std::string ScriptedVespin::init_settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_settings_;
}
std::string ScriptedVespin::last_input() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_input_;
}
int ScriptedVespin::last_store_selector() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_store_selector_;
}

}  // namespace zel::plugin::net_detector_test
