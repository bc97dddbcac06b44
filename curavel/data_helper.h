// The program's folders and generated file names, answered through the path
// service under keys 11001 to 11010.
#ifndef CURAVEL_DATA_HELPER_H_
#define CURAVEL_DATA_HELPER_H_

#include <string>
#include <string_view>

#include "base/file_path.h"
#include "base/time.h"

namespace curavel {

enum AppPathKey {
  DIR_APP_DATA_ROOT = 11001,
  DIR_APP_BRAND_DATA = 11002,
  DIR_APP_DUMP = 11003,
  DIR_APP_SHIPPED_CONFIG = 11004,
  DIR_APP_BRAND_CONFIG = 11005,
  FILE_APP_SETTINGS = 11006,
  DIR_APP_LOG = 11007,
  DIR_APP_EVENT = 11008,
  DIR_APP_TRACE = 11009,
  DIR_APP_RECOVER = 11010,
};

// The value of the "brand" switch as it stands (empty when absent).
std::string GetRawBrandSwitch();

// The brand as it may appear in paths, window classes, mutex and socket
// names: the switch value when it is made of [A-Za-z0-9_.-], is not "." or
// ".." and has at most 128 characters, else "standalone".
std::string GetInstanceBrand();
std::string SafeBrandName(std::string_view raw);

bool AppPathProvider(int key, base::FilePath* result);
void RegisterPathProvider();

// An elevated run for a desktop user works in that user's profile, as an
// elevated program keeps its user's profile: the home, data and desktop keys
// name that user's folders, and what the run makes there belongs to the
// user. False (root's own profile stays) when the run is not elevated for a
// user whose home qualifies (win::ElevatedProfileUser).
bool UseElevatedUsersProfile();

base::FilePath GetBrandDataDir();
base::FilePath GetDumpDir();
base::FilePath GetLogDir();
base::FilePath GetTraceDir();
base::FilePath GetRecoverDir();
base::FilePath GetDownloadsDir();
base::FilePath GetDownloadsDirCopy();

base::FilePath GetDiagnosisFilePath();
base::FilePath GetDataPackagePath(std::string_view prefix);
base::FilePath GetDownloadsPackagePath(std::string_view prefix);

// The running program's file name without its folder.
std::string GetExecutableName();

// The names themselves, for a given local time.
std::string DiagnosisFileName(const base::Time::Exploded& t);
// Empty when the name would not fit the 260-character limit.
std::string DataPackageName(std::string_view prefix, const base::Time::Exploded& t);

}  // namespace curavel

#endif  // CURAVEL_DATA_HELPER_H_
