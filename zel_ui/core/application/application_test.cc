/*
 * Exercises the application with real loops and threads. Each test creates its own application on
 * the test thread, which thereby becomes the UI thread, queues work and then calls Exec. Because
 * registration is process-wide, an application must be destroyed before the next test starts.
 */
#include "zel_ui/core/application/application.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "base/command_line.h"
#include "base/thread.h"

namespace zel_ui {
namespace {

TEST(ApplicationTest, ExecWithoutAnApplicationAnswersOne) {
  ASSERT_EQ(Application::GetRegistered(), nullptr);
  EXPECT_EQ(Application::Exec(), 1);
}

TEST(ApplicationTest, QueuedTasksRunBeforeExecReturns) {
  Application app;
  ASSERT_TRUE(app.registered());
  EXPECT_TRUE(IsUIThread());
  EXPECT_TRUE(base::CommandLine::InitializedForCurrentProcess());
  std::vector<int> ran;
  PostUITask(FROM_HERE, base::OnceClosure([&] {
               ran.push_back(1);
               Application::QuitWhenIdle();
               // Posted after the quit request, still before the loop is idle.
               PostUITask(FROM_HERE, base::OnceClosure([&] { ran.push_back(3); }));
             }));
  // Queued before the loop starts, so it stands ahead of the task that the first one posts while
  // running: the order is 1, 2, 3.
  PostUITask(FROM_HERE, base::OnceClosure([&] { ran.push_back(2); }));
  EXPECT_EQ(Application::Exec(), 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(ApplicationTest, OtherThreadsPostToTheUIThread) {
  Application app;
  std::thread::id ui = std::this_thread::get_id();
  std::thread::id ran_on;
  // Starts as true, so the false expected at the end can only come from the task having run.
  bool io_is_ui = true;
  base::Thread io("IO Thread");
  ASSERT_TRUE(io.Start());
  io.task_runner()->PostTask(FROM_HERE, base::OnceClosure([&] {
                               io_is_ui = IsUIThread();
                               PostUITask(FROM_HERE, base::OnceClosure([&] {
                                            ran_on = std::this_thread::get_id();
                                            Application::QuitWhenIdle();
                                          }));
                             }));
  EXPECT_EQ(Application::Exec(), 0);
  // Stops the thread before the values its task wrote are compared.
  io.Stop();
  EXPECT_EQ(ran_on, ui);
  EXPECT_FALSE(io_is_ui);
  // A plain thread without a loop is not the UI thread either.
  bool plain_is_ui = true;
  std::thread([&] { plain_is_ui = IsUIThread(); }).join();
  EXPECT_FALSE(plain_is_ui);
}

TEST(ApplicationTest, ASecondApplicationDoesNotReplaceTheFirst) {
  Application first;
  auto runner = GetUITaskRunner();
  {
    Application second;
    EXPECT_FALSE(second.registered());
    EXPECT_EQ(Application::GetRegistered(), &first);
    // The runner must be the very one stored before the second application was created.
    EXPECT_EQ(GetUITaskRunner(), runner);
  }
  // Destroying the unregistered application must not clear the first one's registration, and the
  // loop below must still run.
  EXPECT_EQ(Application::GetRegistered(), &first);
  bool ran = false;
  PostUITask(FROM_HERE, base::OnceClosure([&] {
               ran = true;
               Application::QuitWhenIdle();
             }));
  EXPECT_EQ(Application::Exec(), 0);
  EXPECT_TRUE(ran);
}

TEST(ApplicationTest, AtExitCallbacksRunWhenTheApplicationEnds) {
  std::vector<int> order;
  {
    Application app;
    base::AtExitManager::RegisterTask(base::OnceClosure([&] { order.push_back(1); }));
    base::AtExitManager::RegisterTask(base::OnceClosure([&] { order.push_back(2); }));
    EXPECT_TRUE(order.empty());
  }
  // Callbacks run last registered first, and only when the application is destroyed.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace zel_ui
