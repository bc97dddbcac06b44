// Feeds arbitrary hand-off payloads to the parser.
#include <cstddef>
#include <cstdint>

#include "base/command_line.h"
#include "curavel/ipc/window_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  win::CopyDataMessage message;
  // With another tag the parser would refuse the message, so the accepted one is fixed and just
  // the bytes vary, odd and empty lengths included.
  message.data = curavel::kActivateMessageId;
  message.bytes.assign(data, data + size);
  base::CommandLine command_line(base::CommandLine::NO_PROGRAM);
  base::FilePath dir;
  curavel::ParseActivateMessage(message, &command_line, &dir);
  return 0;
}
