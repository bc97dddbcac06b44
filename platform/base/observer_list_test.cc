/*
 * Drives an observer list through changes made from inside its own notification, then checks
 * at-exit managers, a once flag and NoDestructor. Recording observers append their name and the
 * event value to a shared log, so comparing it with a list such as a1, b1 checks both who was
 * reached and in which order. An observer's one-shot action is the hook that alters the list in
 * mid-pass.
 */
#include "base/observer_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/bind.h"
#include "base/call_once.h"
#include "base/logging.h"
#include "base/no_destructor.h"
#include "testing/log_capture.h"

namespace base {
namespace {

class Observer : public CheckedObserver {
 public:
  virtual void OnEvent(int value) = 0;
};

// Records its calls and runs an optional action inside the notification.
class Recording : public Observer {
 public:
  Recording(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnEvent(int value) override {
    log_->push_back(name_ + std::to_string(value));
    if (action) {
      // Taken out before it runs: the nested test re-enters OnEvent from inside the action, and an
      // action still set there would recurse without end.
      auto a = std::move(action);  // once
      a();
    }
  }
  std::function<void()> action;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ObserverListTest : public testing::Test {
 public:
  std::vector<std::string> log_;
  ObserverList<Observer> list_;
  Recording a_{"a", &log_}, b_{"b", &log_}, c_{"c", &log_};
};

TEST_F(ObserverListTest, NotifiesInOrderOfAdding) {
  list_.AddObserver(&b_);
  list_.AddObserver(&a_);
  list_.Notify(&Observer::OnEvent, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"b1", "a1"}));
}

TEST_F(ObserverListTest, AddingTwiceOrNullAddsNothing) {
  zc::testing::ScopedLogCapture capture;
  list_.AddObserver(&a_);
  list_.AddObserver(&a_);
  list_.AddObserver(nullptr);
  list_.Notify(&Observer::OnEvent, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a1"}));
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0].message, "Observers can only be added once!");
  EXPECT_EQ(capture.entries()[0].severity, logging::LOGGING_ERROR);
  list_.RemoveObserver(&b_);  // absent: ignored
  EXPECT_TRUE(list_.HasObserver(&a_));
}

TEST_F(ObserverListTest, ChangesDuringNotification) {
  struct Case {
    const char* what;
    // Runs inside a's OnEvent(1); the second pass, with value 2, shows what the list holds once
    // the first has ended.
    std::function<void(ObserverListTest*)> during_a;
    std::vector<std::string> first_pass;
    std::vector<std::string> second_pass;
  } cases[] = {
      {"a removes itself", [](ObserverListTest* t) { t->list_.RemoveObserver(&t->a_); },
       {"a1", "b1"}, {"b2"}},
      {"a removes the next one", [](ObserverListTest* t) { t->list_.RemoveObserver(&t->b_); },
       {"a1"}, {"a2"}},
      {"a adds one, reached in the same pass",
       [](ObserverListTest* t) { t->list_.AddObserver(&t->c_); }, {"a1", "b1", "c1"},
       {"a2", "b2", "c2"}},
      {"a removes and re-adds the next one",
       [](ObserverListTest* t) {
         // Removal nulls slot 1 and the re-add appends, giving {a, null, b}. The pass skips the
         // null and reaches b at index 2; b is not reported as a duplicate because its old slot no
         // longer matches.
         t->list_.RemoveObserver(&t->b_);
         t->list_.AddObserver(&t->b_);
       },
       {"a1", "b1"}, {"a2", "b2"}},
      {"a clears the list", [](ObserverListTest* t) { t->list_.Clear(); }, {"a1"}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    list_.Clear();
    log_.clear();
    list_.AddObserver(&a_);
    list_.AddObserver(&b_);
    a_.action = [this, &c] { c.during_a(this); };
    list_.Notify(&Observer::OnEvent, 1);
    EXPECT_EQ(log_, c.first_pass);
    log_.clear();
    list_.Notify(&Observer::OnEvent, 2);
    EXPECT_EQ(log_, c.second_pass);
  }
}

// The outer pass raises iterators_ to 1 and the inner to 2. When the inner ends the count is back
// to 1, so the null left for b stays; compacting then would shift entries under the outer pass's
// index. The drop to 0 removes it.
TEST_F(ObserverListTest, NestedNotificationKeepsRemovedEntryUntilOuterEnds) {
  list_.AddObserver(&a_);
  list_.AddObserver(&b_);
  a_.action = [this] {
    list_.RemoveObserver(&b_);
    list_.Notify(&Observer::OnEvent, 9);  // inner pass: only a
  };
  list_.Notify(&Observer::OnEvent, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a1", "a9"}));
  EXPECT_FALSE(list_.HasObserver(&b_));
}

// The reset frees the list while the loop's iterator still points at it. The iterator's weak_ptr
// to alive_ has expired by then, so its increment, end test and destructor leave the list alone
// and the loop stops before b.
TEST(ObserverListDestroyTest, DestroyingTheListEndsTheNotification) {
  std::vector<std::string> log;
  auto list = std::make_unique<ObserverList<Observer>>();
  Recording a("a", &log), b("b", &log);
  a.action = [&] { list.reset(); };
  list->AddObserver(&a);
  list->AddObserver(&b);
  ObserverList<Observer>* raw = list.get();
  for (auto& obs : *raw) obs.OnEvent(1);
  EXPECT_EQ(log, (std::vector<std::string>{"a1"}));
}

TEST(AtExitTest, RunsCallbacksNewestFirstWhenTheManagerEnds) {
  std::vector<int> order;
  {
    // Callbacks run at the closing brace. Task 3 is the newest and goes first; it registers 4,
    // which is then the newest and goes ahead of 2 and 1.
    ShadowingAtExitManager manager;
    AtExitManager::RegisterTask(BindOnce([&] { order.push_back(1); }));
    AtExitManager::RegisterCallback([](void* p) { static_cast<std::vector<int>*>(p)->push_back(2); },
                                    &order);
    AtExitManager::RegisterTask(BindOnce([&] {
      order.push_back(3);
      // Registered while running: still runs before the manager is gone.
      AtExitManager::RegisterTask(BindOnce([&] { order.push_back(4); }));
    }));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 4, 2, 1}));
}

TEST(AtExitTest, ShadowingManagerHidesTheOuterOne) {
  std::vector<int> order;
  ShadowingAtExitManager outer;
  AtExitManager::RegisterTask(BindOnce([&] { order.push_back(1); }));
  {
    ShadowingAtExitManager inner;
    AtExitManager::RegisterTask(BindOnce([&] { order.push_back(2); }));
  }
  EXPECT_EQ(order, (std::vector<int>{2}));
  // With the inner manager gone the outer one is current again, so its waiting task runs here.
  AtExitManager::ProcessCallbacksNow();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(OnceTest, OnceFlagAndNoDestructor) {
  static NoDestructor<std::string> text("kept");
  EXPECT_EQ(*text, "kept");
  OnceFlag flag;
  int runs = 0;
  for (int i = 0; i < 3; ++i) flag.Run([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace base
