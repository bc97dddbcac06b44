// A Cronet executor for the library's tests and benchmark: one thread of its
// own that runs the runnables in the order they come.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "rivlet/rivlet.h"

namespace rivlet_test {

struct ThreadExecutor {
  explicit ThreadExecutor(const char* thread_name = nullptr) : name(thread_name) {
    Cronet_Executor_SetClientContext(handle, this);
  }
  ~ThreadExecutor() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
    // The thread must be gone before the handle and the other members are destroyed.
    t.join();
    Cronet_Executor_Destroy(handle);
  }

  const char* name;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Cronet_RunnablePtr> q;
  bool stop = false;
  // Declared after the mutex, condition, queue and stop flag, because the thread starts during
  // construction and uses them at once.
  std::thread t{[this] {
    if (name) pthread_setname_np(pthread_self(), name);
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || !q.empty(); });
      if (stop) return;
      auto* r = q.front();
      q.pop_front();
      // Runs the runnable unlocked, so it can post further work to this executor without a
      // deadlock.
      lock.unlock();
      Cronet_Runnable_Run(r);
      Cronet_Runnable_Destroy(r);
      lock.lock();
    }
  }};
  // The function has no captures, so it finds the executor through the client context set in the
  // constructor. Runnables may come from any thread, and the worker destroys each one after
  // running it.
  Cronet_ExecutorPtr handle = Cronet_Executor_CreateWith([](Cronet_ExecutorPtr self, Cronet_RunnablePtr r) {
    auto* e = static_cast<ThreadExecutor*>(Cronet_Executor_GetClientContext(self));
    {
      std::lock_guard<std::mutex> lock(e->mu);
      e->q.push_back(r);
    }
    e->cv.notify_one();
  });
};

}  // namespace rivlet_test
