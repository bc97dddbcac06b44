/*
 * Checks the certificate file dialog at two levels. ZenityDialogTest runs the real
 * ZenityFileOpenDialog against small shell scripts and looks at arguments, exit codes and the
 * turning loop. FileSelectionDialogTest swaps in fake dialogs through SetFileOpenDialogForTesting
 * to watch the open flag and the refusal of a second dialog. The fakes are locals, so each of
 * those tests has to set the pointer back to null before it ends.
 */
#include "curavel/ui/page/tab_tools/network_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/single_thread_task_executor.h"
#include "base/task_runner.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace curavel::network_tools {
namespace {

// A stand-in for zenity: records its arguments, prints the script's output
// and exits with its code.
class ZenityDialogTest : public ::testing::Test {
 protected:
  // The output becomes printf's format string inside single quotes: "\\n" in a test prints a
  // newline, and a quote or a percent sign would break the script.
  std::string WriteProgram(const std::string& output, int exit_code) {
    // The script appends each argument followed by '|' to this file, so runs within one test add
    // up.
    std::string args = (temp.path() / "args").string();
    std::string body = "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" + args + "'; done\nprintf '" +
                       output + "'\nexit " + std::to_string(exit_code) + "\n";
    std::string path = temp.WriteFile("zenity", body).string();
    // Without the execute permission the launch itself would fail and no exit code could be
    // tested.
    chmod(path.c_str(), 0700);
    return path;
  }
  // Gives an empty string when no script has run yet, as the file does not exist then.
  std::string Args() {
    std::ifstream in(temp.path() / "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  zc::testing::ScopedTempDir temp;
  FileDialogRequest request{"/certs", CertificateFileFilters(), 0};
};

TEST_F(ZenityDialogTest, ArgumentsNameTheFolderBothFiltersAndTheOwner) {
  // A non-zero owner is what makes --attach appear; the fixture's default of 0 would leave it out.
  request.owner = 4194305;
  std::vector<std::string> args = ZenityFileOpenDialog::BuildArguments(request);
  std::vector<std::string> expected = {"--file-selection",
                                       "--multiple",
                                       "--separator=\n",
                                       "--modal",
                                       "--filename=/certs/",
                                       "--file-filter=certificate's type | *.crt *.pem *.cer *.key *.pfx *.der",
                                       "--file-filter=all type | *",
                                       "--attach=4194305"};
  EXPECT_EQ(args, expected);
}

TEST_F(ZenityDialogTest, ExitCodesGiveChoiceCancelOrFailure) {
  struct Case {
    std::string output;
    int exit_code;
    FileDialogOutcome outcome;
    std::vector<std::string> paths;
  };
  // The rows cover a name with a space, a last line without a newline, success with no output
  // (which counts as cancelled), exit code 1 and another non-zero code.
  const Case cases[] = {
      {"/certs/a b.pem\\n/certs/c.crt\\n", 0, FileDialogOutcome::kChosen, {"/certs/a b.pem", "/certs/c.crt"}},
      {"/certs/one.pem", 0, FileDialogOutcome::kChosen, {"/certs/one.pem"}},
      {"", 0, FileDialogOutcome::kCancelled, {}},
      {"", 1, FileDialogOutcome::kCancelled, {}},
      {"", 5, FileDialogOutcome::kFailed, {}},
  };
  for (const Case& c : cases) {
    ZenityFileOpenDialog dialog(WriteProgram(c.output, c.exit_code));
    std::vector<std::string> paths;
    EXPECT_EQ(dialog.Run(request, &paths), c.outcome) << c.output << c.exit_code;
    // The paths are compared only for a choice, since Run promises nothing about them otherwise.
    if (c.outcome == FileDialogOutcome::kChosen) {
      EXPECT_EQ(paths, c.paths);
    }
  }
  // The '|' right after the slash proves that the argument ends there, so the slash was added to
  // "/certs".
  EXPECT_NE(Args().find("--filename=/certs/|"), std::string::npos) << Args();
}

TEST_F(ZenityDialogTest, AMissingProgramFailsWithALogLine) {
  zc::testing::ScopedLogCapture log;
  // A full path inside the temporary folder, so no program installed on the machine can be found
  // in its place.
  ZenityFileOpenDialog dialog((temp.path() / "no-such-zenity").string());
  std::vector<std::string> paths;
  EXPECT_EQ(dialog.Run(request, &paths), FileDialogOutcome::kFailed);
  EXPECT_TRUE(log.Contains("file dialog not started"));
}

// The UI loop keeps running tasks while the dialog is up.
TEST_F(ZenityDialogTest, TheLoopTurnsWhileTheDialogRuns) {
  // Gives this thread a task loop, so Run takes the branch with the nested loop and the waiter
  // thread.
  base::SingleThreadTaskExecutor executor(base::MessagePumpType::UI);
  // The sleep keeps the dialog up long enough for the posted task to run. The script ends with
  // printf's status, 0.
  std::string program = temp.WriteFile("slow", "#!/bin/sh\nsleep 0.3\nprintf '/certs/a.pem\\n'\n").string();
  chmod(program.c_str(), 0700);
  bool ran = false;
  // Nothing else in the test turns the loop, so ran can become true only from inside Run.
  executor.task_runner()->PostTask(FROM_HERE, base::OnceClosure([&ran] { ran = true; }));
  ZenityFileOpenDialog dialog(program);
  std::vector<std::string> paths;
  EXPECT_EQ(dialog.Run(request, &paths), FileDialogOutcome::kChosen);
  EXPECT_TRUE(ran);
  EXPECT_EQ(paths, std::vector<std::string>{"/certs/a.pem"});
}

TEST(FileSelectionDialogTest, TheOpenFlagHoldsOnlyWhileTheDialogRuns) {
  class Probe : public FileOpenDialog {
   public:
    FileDialogOutcome Run(const FileDialogRequest&, std::vector<std::string>* paths) override {
      // Sampled during Run; the flag has been cleared again by the time ShowFileSelectionDialog
      // returns.
      open_inside = IsFileSelectionDialogOpen();
      *paths = {"/x.pem"};
      // The path is filled in for every outcome, so the later cases show that the outcome alone
      // holds the callback back.
      return outcome;
    }
    bool open_inside = false;
    FileDialogOutcome outcome = FileDialogOutcome::kChosen;
  } probe;
  SetFileOpenDialogForTesting(&probe);
  std::vector<std::string> got;
  bool flag_in_callback = false;
  auto callback = [&](const std::vector<std::string>& paths) {
    got = paths;
    flag_in_callback = IsFileSelectionDialogOpen();
  };
  EXPECT_TRUE(ShowFileSelectionDialog(0, "/certs", callback));
  EXPECT_TRUE(probe.open_inside);
  EXPECT_TRUE(flag_in_callback);
  EXPECT_EQ(got, std::vector<std::string>{"/x.pem"});
  EXPECT_FALSE(IsFileSelectionDialogOpen());
  // Emptied so that a callback wrongly run for a cancel or a failure would show up.
  got.clear();
  for (FileDialogOutcome outcome : {FileDialogOutcome::kCancelled, FileDialogOutcome::kFailed}) {
    probe.outcome = outcome;
    EXPECT_FALSE(ShowFileSelectionDialog(0, "/certs", callback));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(IsFileSelectionDialogOpen());
  }
  SetFileOpenDialogForTesting(nullptr);
}

TEST(FileSelectionDialogTest, ASecondDialogDoesNotOpenWhileOneRuns) {
  // Calls ShowFileSelectionDialog from inside its own Run, as a second click would while the loop
  // turns. Only the first run does so, which keeps a broken guard from recursing without end.
  class Nested : public FileOpenDialog {
   public:
    FileDialogOutcome Run(const FileDialogRequest&, std::vector<std::string>* paths) override {
      ++runs;
      if (runs == 1) {
        inner = ShowFileSelectionDialog(0, "/certs", nullptr);
        still_open = IsFileSelectionDialogOpen();
      }
      *paths = {"/x.pem"};
      return FileDialogOutcome::kChosen;
    }
    int runs = 0;
    // Starts as true, so the later check for false proves that the inner call really returned it.
    bool inner = true;
    bool still_open = false;
  } nested;
  SetFileOpenDialogForTesting(&nested);
  EXPECT_TRUE(ShowFileSelectionDialog(0, "/certs", nullptr));
  EXPECT_EQ(nested.runs, 1);
  EXPECT_FALSE(nested.inner);
  // The refused call must leave the flag alone; clearing it would let the window close under the
  // outer dialog.
  EXPECT_TRUE(nested.still_open);
  EXPECT_FALSE(IsFileSelectionDialogOpen());
  SetFileOpenDialogForTesting(nullptr);
}

}  // namespace
}  // namespace curavel::network_tools
