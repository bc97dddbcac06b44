/*
 * Maps the application's path keys to folders and builds the names of the files written there.
 * AppPathProvider derives each key from another through PathService: the brand folder, for one,
 * from the data root and the --brand switch, and the dump and log folders from the brand folder.
 * RegisterPathProvider has to run before PathService can resolve these keys, and
 * UseElevatedUsersProfile changes the base folders beneath them. The getters also create their
 * folder, and the package and diagnosis functions add a local time stamp to the file name.
 */
#include "curavel/data_helper.h"

#include <cstdio>
#include <mutex>

#include "base/base_paths.h"
#include "base/command_line.h"
#include "base/file_util.h"
#include "base/path_service.h"
#include "curavel/app_constants.h"
#include "plugins/common/shipped_config.h"
#include "win/known_folders.h"

namespace curavel {

// The plug-ins look the shipped folder up by number.
static_assert(DIR_APP_SHIPPED_CONFIG == zel::plugin::kShippedConfigPathKey);

namespace {

bool IsSafeBrandChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

base::FilePath Resolve(int key) {
  base::FilePath path;
  if (!base::PathService::Get(key, &path)) return base::FilePath();
  return path;
}

base::FilePath CreatedDir(int key) {
  // Called before the lookup because it creates the brand folder, which is also the answer when
  // the key has no path. It may be empty itself.
  base::FilePath brand = GetBrandDataDir();
  base::FilePath path;
  if (!base::PathService::Get(key, &path)) return brand;
  base::CreateDirectory(path);
  return path;
}

base::Time::Exploded LocalNow() {
  base::Time::Exploded t;
  // Going through time_t drops the fraction of a second.
  base::Time::FromTimeT(base::Time::Now().ToTimeT()).LocalExplode(&t);
  return t;
}

}  // namespace

std::string GetRawBrandSwitch() {
  const base::CommandLine* cl = base::CommandLine::InitializedForCurrentProcess()
                                    ? base::CommandLine::ForCurrentProcess()
                                    : nullptr;
  // No command line reads the same as no switch: both give an empty string, which SafeBrandName
  // turns into the standalone brand.
  return cl ? cl->GetSwitchValueNative(curavel::kSwitchBrand) : std::string();
}

std::string SafeBrandName(std::string_view raw) {
  // The brand goes into file names with up to about 70 characters of its
  // own (the mutex and class files); 128 keeps every one under the 255 a
  // file name may have.
  constexpr size_t kMaxBrandLength = 128;
  // `.` and `..` consist of allowed characters, so they need a test of their own; as folder names
  // they would mean the data root or its parent.
  if (raw.empty() || raw == "." || raw == ".." || raw.size() > kMaxBrandLength)
    return curavel::kStandaloneBrand;
  // One bad character rejects the whole name instead of being dropped: `ac/me` gives the
  // standalone brand, not `acme`.
  for (char c : raw)
    if (!IsSafeBrandChar(c)) return curavel::kStandaloneBrand;
  return std::string(raw);
}

std::string GetInstanceBrand() { return SafeBrandName(GetRawBrandSwitch()); }

// Returns false and leaves the result untouched when the key is unknown or the folder it builds on
// has no path. Lookups nest through PathService until they reach a base key, so a key must not
// depend on itself.
bool AppPathProvider(int key, base::FilePath* result) {
  base::FilePath base_path;
  switch (key) {
    case DIR_APP_DATA_ROOT:
      // A relative base is refused, or the data would land wherever the process was started.
      if (!base::PathService::Get(base::DIR_LOCAL_APP_DATA, &base_path) || !base_path.IsAbsolute())
        return false;
      *result = base_path.Append("zel_curavel");
      return true;
    case DIR_APP_BRAND_DATA:
      // No folder relative to nothing: without a data root there is no brand folder.
      if (!base::PathService::Get(DIR_APP_DATA_ROOT, &base_path)) return false;
      *result = base_path.Append(GetInstanceBrand());
      return true;
    case DIR_APP_SHIPPED_CONFIG:
      if (!base::PathService::Get(base::DIR_EXE, &base_path) || !base_path.IsAbsolute())
        return false;
      *result = base_path.Append("config");
      return true;
    case FILE_APP_SETTINGS:
      // The config folder is itself resolved by the second switch below, through a nested lookup.
      if (!base::PathService::Get(DIR_APP_BRAND_CONFIG, &base_path)) return false;
      *result = base_path.Append("config.ini");
      return true;
    default:
      break;
  }
  const char* component = nullptr;
  switch (key) {
    case DIR_APP_DUMP: component = "dump"; break;
    case DIR_APP_BRAND_CONFIG: component = "config"; break;
    case DIR_APP_LOG: component = "log"; break;
    case DIR_APP_EVENT: component = "event"; break;
    case DIR_APP_TRACE: component = "trace"; break;
    case DIR_APP_RECOVER: component = "recover"; break;
    default: return false;
  }
  if (!base::PathService::Get(DIR_APP_BRAND_DATA, &base_path)) return false;
  *result = base_path.Append(component);
  return true;
}

void RegisterPathProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The end of the range is exclusive, hence the + 1. A key placed after DIR_APP_RECOVER would
    // not reach the provider unless this bound moves too.
    base::PathService::RegisterProvider(AppPathProvider, DIR_APP_DATA_ROOT, DIR_APP_RECOVER + 1);
  });
}

// Returns false with nothing overridden when there is no elevated profile to work in. It has to
// run before paths are taken from the folders it overrides.
bool UseElevatedUsersProfile() {
  std::optional<win::ProfileUser> user = win::WorkInElevatedProfile();
  if (!user) return false;
  const base::FilePath home(user->home.string());
  base::PathService::Override(base::DIR_HOME, home);
  // The environment is root's, so the user's own XDG settings are not known.
  base::PathService::Override(base::DIR_LOCAL_APP_DATA, home.Append(".local/share"));
  // This also moves the downloads folder, which GetDownloadsDir finds beside the desktop.
  base::PathService::Override(base::DIR_USER_DESKTOP, base::FilePath(win::DesktopDirectory().string()));
  return true;
}

base::FilePath GetBrandDataDir() {
  base::FilePath path = Resolve(DIR_APP_BRAND_DATA);
  if (!path.empty()) base::CreateDirectory(path);
  return path;
}

base::FilePath GetDumpDir() { return CreatedDir(DIR_APP_DUMP); }
base::FilePath GetLogDir() { return CreatedDir(DIR_APP_LOG); }
base::FilePath GetTraceDir() { return CreatedDir(DIR_APP_TRACE); }
base::FilePath GetRecoverDir() { return CreatedDir(DIR_APP_RECOVER); }

base::FilePath GetDownloadsDir() {
  base::FilePath desktop;
  if (!base::PathService::Get(base::DIR_USER_DESKTOP, &desktop) || !desktop.IsAbsolute())
    return base::FilePath();
  // A desktop at /home/u/Desktop gives /home/u/Downloads.
  base::FilePath downloads = desktop.DirName().Append("Downloads");
  base::CreateDirectory(downloads);
  return downloads;
}

base::FilePath GetDownloadsDirCopy() { return GetDownloadsDir(); }

std::string DiagnosisFileName(const base::Time::Exploded& t) {
  return "Zel_Curavel_Diagnosis_" + base::FileTimeStamp(t) + ".json";
}

// The prefix `acme` gives `acme_curavel_data_<stamp>.zip`, and an empty one
// `curavel_data_<stamp>.zip`. A prefix with a slash or a NUL, or a name that is too long, gives an
// empty string, which callers have to treat as no name.
std::string DataPackageName(std::string_view prefix, const base::Time::Exploded& t) {
  const std::string stamp = "_curavel_data_" + base::FileTimeStamp(t) + ".zip";
  // The name stays one component of its folder.
  if (prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos)
    return std::string();
  // Without a product the name starts at its own words, not at a separator.
  std::string name = prefix.empty() ? stamp.substr(1) : std::string(prefix) + stamp;
  // The limit applies to the whole name with stamp and extension: 259 characters pass, 260 do not.
  if (name.size() >= 260) return std::string();
  return name;
}

base::FilePath GetDiagnosisFilePath() {
  base::FilePath dir = GetRecoverDir();
  // Appending to an empty path would leave a name relative to the working folder.
  if (dir.empty()) return base::FilePath();
  return dir.Append(DiagnosisFileName(LocalNow()));
}

namespace {
base::FilePath PackageIn(const base::FilePath& dir, std::string_view prefix) {
  std::string name = DataPackageName(prefix, LocalNow());
  // Never a bare name: it would land in the working folder.
  if (dir.empty() || name.empty()) return base::FilePath();
  return dir.Append(name);
}
}  // namespace

base::FilePath GetDataPackagePath(std::string_view prefix) {
  return PackageIn(GetBrandDataDir(), prefix);
}

base::FilePath GetDownloadsPackagePath(std::string_view prefix) {
  return PackageIn(GetDownloadsDir(), prefix);
}

// Crash reports send this name as the process type. It is empty when the program's path is
// unknown.
std::string GetExecutableName() {
  base::FilePath exe;
  if (!base::PathService::Get(base::FILE_EXE, &exe)) return std::string();
  return exe.BaseName().value();
}

}  // namespace curavel
