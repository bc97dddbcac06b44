// runnel <items>: the task host started by the tool's task proxy.
#include <unistd.h>

#include "runnel/runnel.h"
#include "win/utf.h"

int main(int argc, char** argv) {
  runnel::InstallProcessHandlers();
  // A session of its own: a signal to the tool's process group spares it.
  setsid();
  const std::u16string text = win::Utf8ToUtf16(argc > 1 ? argv[1] : "");
  return static_cast<int>(runnel::Run(text) & 0xff);
}
