/*
 * Sends log lines to a file through the IO thread. Start creates the single helper, whose Init
 * starts that thread, queues the opening of the file and then installs FileLog as the handler.
 * From then on FileLog, on whichever thread logs, only posts the line, and the IO thread writes
 * the lines in the order they were queued.
 */
#include "curavel/log_helper.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/bind.h"
#include "base/logging.h"
#include "curavel/app_constants.h"
#include "curavel/io_thread.h"

namespace curavel {

namespace {
// Set before the handler is installed; the handler never waits for the
// instance's creation.
std::atomic<LogHelper*> g_helper{nullptr};
}  // namespace

LogHelper* LogHelper::Start(const base::FilePath& log_dir) {
  static LogHelper* instance = [&log_dir] {
    // Not deleted here: the queued tasks and g_helper hold bare pointers to it, so it has to
    // outlive them.
    LogHelper* helper = new LogHelper();
    helper->Init(log_dir);
    return helper;
  }();
  return instance;
}

LogHelper* LogHelper::GetInstance() { return g_helper.load(); }

LogHelper::LogHelper() = default;
LogHelper::~LogHelper() = default;

std::string LogHelper::LogFileName(const base::Time::Exploded& t) {
  char name[260];
  snprintf(name, sizeof(name), "%s-%04d-%02d-%02d_%02d_%02d_%02d.log", curavel::kVersion, t.year,
           t.month, t.day_of_month, t.hour, t.minute, t.second);
  return name;
}

void LogHelper::Init(const base::FilePath& dir) {
  StartIOThread();
  base::Time::Exploded now;
  base::Time::FromTimeT(base::Time::Now().ToTimeT()).LocalExplode(&now);
  // Set before the task is posted, because OpenOnIOThread reads it on the other thread. With an
  // empty folder it stays empty and no file is opened.
  if (!dir.empty()) log_file_path_ = dir.Append(LogFileName(now));
  // The open is queued before the handler is installed, so every line that
  // follows finds the file open.
  if (scoped_refptr<base::SingleThreadTaskRunner> io = GetIOTaskRunner()) {
    io->PostTask(FROM_HERE, base::BindOnce([](LogHelper* self) { self->OpenOnIOThread(); }, this));
  }
  g_helper.store(this);
  logging::SetLogMessageHandler(&LogHelper::FileLog);
}

void LogHelper::OpenOnIOThread() {
  if (log_file_path_.empty()) return;
  log_file_.Initialize(log_file_path_, base::File::FLAG_CREATE_ALWAYS | base::File::FLAG_WRITE);
}

void LogHelper::WriteOnIOThread(const std::string& line) {
  // Without an open file the line is dropped here, although FileLog has already reported it as
  // queued.
  if (!log_file_.IsValid()) return;
  log_file_.WriteAtCurrentPos(line.data(), static_cast<int>(line.size()));
}

// Returns true only when the line was queued, not when it was written.
bool LogHelper::FileLog(int, const char*, int, size_t, const std::string& str) {
  if (!IsIOThreadRunning()) return false;
  scoped_refptr<base::SingleThreadTaskRunner> io = GetIOTaskRunner();
  if (!io) return false;
  LogHelper* self = g_helper.load();
  if (!self) return false;
  return io->PostTask(FROM_HERE, base::BindOnce([](LogHelper* helper, std::string line) {
                        helper->WriteOnIOThread(line);
                      },
                                                self, str));
}

}  // namespace curavel
