// The application's side of crash capture: the handler writing into the
// brand's dump folder, the upload of a fresh dump from the handler's thread
// and of dumps left by earlier runs.
#ifndef CURAVEL_CRASH_REPORTING_H_
#define CURAVEL_CRASH_REPORTING_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/file_path.h"
#include "crash/exception_handler.h"

namespace curavel {

inline constexpr int32_t kTormelAid = 776330;

// The monitor service's base URL: the shipped setting
// resources/tiny_tormel/service.json beside the program, or the override.
std::string GetCrashReportEndpoint();
void SetCrashReportEndpointForTesting(std::optional<std::string> endpoint);

uint32_t GetMinidumpTypeForVersion(uint32_t major);
uint32_t GetMinidumpType();

std::unique_ptr<crash::ExceptionHandler> CreateCrashHandler();
bool OnMinidumpWritten(const char* dump_dir, const char* minidump_id, void* context,
                       bool succeeded);
bool UploadCrashDumpFile(const base::FilePath& dump_file);
void UploadDumpsInFolder(const base::FilePath& dump_dir);

}  // namespace curavel

#endif  // CURAVEL_CRASH_REPORTING_H_
