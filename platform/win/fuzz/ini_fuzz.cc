// Feeds arbitrary profile files to the INI reader and writer. The input's
// first line names what is looked up and written ("section\tkey\tvalue");
// the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "win/ini.h"

namespace {

std::filesystem::path scratch_dir;

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir, ec);
}

// In memory where there is such a folder: a rename over a file on disk
// waits for its data to be written.
const std::filesystem::path& Scratch() {
  if (scratch_dir.empty()) {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
      base = std::filesystem::temp_directory_path();
    scratch_dir = base / ("ini_fuzz." + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch_dir);
    std::atexit(RemoveScratch);
  }
  return scratch_dir;
}

std::string_view Field(std::string_view* line) {
  size_t tab = line->find('\t');
  std::string_view field = line->substr(0, tab);
  line->remove_prefix(tab == std::string_view::npos ? line->size() : tab + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view head = input.substr(0, nl);
  std::string_view file_text = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  std::string section(Field(&head));
  std::string key(Field(&head));
  std::string value(head);

  const std::filesystem::path file = Scratch() / "profile.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(file_text.data(), static_cast<std::streamsize>(file_text.size()));
  }
  for (size_t units : {size_t{0}, size_t{1}, size_t{2}, size_t{128}})
    win::GetPrivateProfileString(section, key, value, units, file);

  if (win::WritePrivateProfileString(section, key, value, file))
    win::GetPrivateProfileString(section, key, "", 1 << 16, file);
  win::WritePrivateProfileString(section, key, std::nullopt, file);
  win::WritePrivateProfileString(section, std::nullopt, std::nullopt, file);
  return 0;
}
