/* Built as C: a C host can include the exported header and hand the
 * library its HTTP callback. */
#include "tallykit/tallyer.h"

static TallyerHttpClientResponse reply = {200, ""};

static const TallyerHttpClientResponse* Post(const char* url, const uint8_t* body, uint64_t body_len,
                                             const char* headers_json) {
  (void)url;
  (void)body;
  (void)body_len;
  (void)headers_json;
  return &reply;
}

void TallykitCHostStart(void);
void TallykitCHostStart(void) {
  Tallyer_setHttpClient(&Post);
  Tallyer_init("123456", "c_host");
}
