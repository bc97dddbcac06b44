// Reads back the streams this layer writes; every offset and size is
// checked against the file.
#ifndef CRASH_MINIDUMP_READER_H_
#define CRASH_MINIDUMP_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crash/minidump_format.h"

namespace crash {

struct ParsedMinidump {
  struct ThreadEntry {
    md::Thread thread{};
    std::optional<md::ContextAmd64> context;
    std::string stack;  // the stack bytes
  };
  struct ModuleEntry {
    md::Module module{};
    std::string name;       // UTF-8
    std::string cv_record;  // the CodeView record's bytes
  };
  md::Header header{};
  std::vector<md::Directory> streams;
  std::vector<ThreadEntry> threads;
  std::vector<ModuleEntry> modules;
  std::vector<md::MemoryDescriptor> memory;
  std::optional<md::ExceptionStream> exception;
  std::optional<md::SystemInfo> system_info;
  std::string csd_version;
  std::optional<md::MiscInfo> misc_info;
  std::vector<md::MemoryInfo> memory_info;
  // Dumps of other processes also hold these.
  std::vector<md::MemoryDescriptor64> memory64;  // ranges of the Memory64 list
  uint64_t memory64_base_rva = 0;
  std::vector<md::ThreadInfo> thread_info;
  struct HandleEntry {
    md::HandleDescriptor handle{};
    std::string type_name;
    std::string object_name;
  };
  std::vector<HandleEntry> handles;
};

// nullopt when the bytes are no minidump or a record lies outside them.
std::optional<ParsedMinidump> ParseMinidump(std::string_view bytes);

}  // namespace crash

#endif  // CRASH_MINIDUMP_READER_H_
