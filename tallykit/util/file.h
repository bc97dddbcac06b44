// Reading the files the library keeps or looks at, without exceptions and
// without hanging on what is not a plain file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tallyer {

// The whole content of the regular file at path, through the tree's
// outside-file reader. Nothing for a directory, FIFO, device or socket, a
// file above max_bytes, a link when !follow_links, or any open or read
// error.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t max_bytes, bool follow_links = true);

// What this process makes in `folder` (the file or folder open as `fd`): a
// host running as root in another user's folder (elevated in that user's
// profile) gives it to the folder's owner, as that user's own run would
// have made it. Otherwise nothing changes hands.
void GiveToFolderOwner(int fd, const std::string& folder);

// Makes the folder and any missing parents (mode 0777 less the umask), each
// new one given to the owner of the folder it is made in. True when the
// path is a folder afterwards.
bool MakeFolders(const std::string& dir);

}  // namespace tallyer
