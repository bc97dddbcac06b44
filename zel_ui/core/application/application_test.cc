#include "zel_ui/core/application/application.h"

#include <gtest/gtest.h>

#include <thread>

namespace zel_ui {
namespace {

TEST(ApplicationTest, ExecWithoutAnApplicationAnswersOne) {
  ASSERT_EQ(Application::GetRegistered(), nullptr);
  EXPECT_EQ(Application::Exec(), 1);
  EXPECT_FALSE(Application::PostUITask([] {}));
  EXPECT_FALSE(Application::IsUIThread());
}

TEST(ApplicationTest, QueuedTasksRunBeforeExecReturns) {
  Application app;
  ASSERT_TRUE(app.registered());
  EXPECT_TRUE(Application::IsUIThread());
  std::vector<int> ran;
  Application::PostUITask([&] {
    ran.push_back(1);
    Application::QuitWhenIdle();
    // Posted after the quit request, still before the loop goes idle.
    Application::PostUITask([&] { ran.push_back(3); });
  });
  Application::PostUITask([&] { ran.push_back(2); });
  EXPECT_EQ(Application::Exec(), 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(ApplicationTest, OtherThreadsPostToTheUIThread) {
  Application app;
  std::thread::id ui = std::this_thread::get_id();
  std::thread::id ran_on;
  bool worker_is_ui = true;
  std::thread worker([&] {
    worker_is_ui = Application::IsUIThread();
    Application::PostUITask([&] {
      ran_on = std::this_thread::get_id();
      Application::QuitWhenIdle();
    });
  });
  EXPECT_EQ(Application::Exec(), 0);
  worker.join();
  EXPECT_EQ(ran_on, ui);
  EXPECT_FALSE(worker_is_ui);
}

TEST(ApplicationTest, ASecondApplicationDoesNotReplaceTheFirst) {
  Application first;
  bool ran = false;
  {
    Application second;
    EXPECT_FALSE(second.registered());
    EXPECT_EQ(Application::GetRegistered(), &first);
  }
  EXPECT_EQ(Application::GetRegistered(), &first);
  // Posting goes to the first one's runner.
  Application::PostUITask([&] {
    ran = true;
    Application::QuitWhenIdle();
  });
  EXPECT_EQ(Application::Exec(), 0);
  EXPECT_TRUE(ran);
}

TEST(ApplicationTest, AtExitCallbacksRunLastFirst) {
  std::vector<int> order;
  {
    AtExitManager manager;
    manager.RegisterCallback([&] { order.push_back(1); });
    manager.RegisterCallback([&] { order.push_back(2); });
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace zel_ui
