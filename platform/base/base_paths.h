// Path keys answered by base itself. Keys of other layers and of the
// program start at PATH_END and are registered with PathService.
#ifndef BASE_BASE_PATHS_H_
#define BASE_BASE_PATHS_H_

#include "base/file_path.h"

namespace base {

enum BasePathKey {
  PATH_START = 0,

  DIR_CURRENT,           // The current folder (never cached).
  DIR_EXE,               // The folder of the running program.
  FILE_EXE,              // The running program file.
  DIR_MODULE,            // The folder of the module holding this code.
  FILE_MODULE,           // The module (program or shared library) itself.
  DIR_TEMP,              // The temporary folder.
  DIR_HOME,              // The user's home folder.
  DIR_LOCAL_APP_DATA,    // Per-user application data ($XDG_DATA_HOME or
                         // ~/.local/share).
  DIR_USER_DESKTOP,      // The user's desktop folder (~/Desktop).
  // Windows folders: base has no answer; the Windows layer registers a
  // provider that places them under its machine root.
  DIR_WINDOWS,
  DIR_SYSTEM,
  DIR_PROGRAM_FILES,
  DIR_PROGRAM_FILESX86,

  PATH_END = 1000,
};

// The provider behind the keys above; false for any other key and for
// keys it cannot answer.
bool PathProvider(int key, FilePath* result);

}  // namespace base

#endif  // BASE_BASE_PATHS_H_
