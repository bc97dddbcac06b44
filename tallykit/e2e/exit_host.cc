// A host that ends as soon as it has reported: it starts the library,
// reports a launch and some events, flushes, terminates and returns from
// main while the library's threads are still registering and sealing packs.
//
//   tallykit_exit_host <store dir> <microseconds to wait before returning>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tallykit/tallyer.h"
#include "tallykit/testsupport/fake_service.h"

namespace {

tallyer_test::FakeService* service;

const tallyer::HttpClientResponse* Post(const char* url, const uint8_t* body, uint64_t len,
                                        const char* headers) {
  return service->Handle(url, body, len, headers);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // Held by the library's threads to the very end, so never destroyed.
  service = new tallyer_test::FakeService(tallyer_test::MakeTestKeys());
  Tallyer_setHttpClient(&Post);
  Tallyer_setDbDir(argv[1]);
  Tallyer_init("123456", "exit_host");
  Tallyer_launch();
  for (int i = 0; i < 20; ++i) Tallyer_onEvent("usage_event", "{\"i\":1}");
  Tallyer_flush();
  Tallyer_terminate();
  usleep(static_cast<useconds_t>(std::atoi(argv[2])));
  return 0;
}
