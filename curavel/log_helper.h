// One log file per run in the folder it is given (the program gives the
// brand's log folder); every line is written on the IO thread.
#ifndef CURAVEL_LOG_HELPER_H_
#define CURAVEL_LOG_HELPER_H_

#include <memory>
#include <string>

#include "base/file_path.h"
#include "base/file_util.h"
#include "base/time.h"

namespace curavel {

class LogHelper {
 public:
  // Starts the IO thread, names this run's file in `log_dir` (none when it is
  // empty) and installs the handler. Once per process: later calls return
  // the first helper.
  static LogHelper* Start(const base::FilePath& log_dir);
  // The started helper; null before Start.
  static LogHelper* GetInstance();
  virtual ~LogHelper();

  const base::FilePath& log_file_path() const { return log_file_path_; }

  // "%s-%04d-%02d-%02d_%02d_%02d_%02d.log" of the version and local time.
  static std::string LogFileName(const base::Time::Exploded& local);

  // The handler installed with base logging.
  static bool FileLog(int severity, const char* file, int line, size_t message_start,
                      const std::string& str);

 private:
  LogHelper();
  void Init(const base::FilePath& log_dir);
  void OpenOnIOThread();
  void WriteOnIOThread(const std::string& line);

  base::File log_file_;  // touched on the IO thread only
  base::FilePath log_file_path_;
};

}  // namespace curavel

#endif  // CURAVEL_LOG_HELPER_H_
