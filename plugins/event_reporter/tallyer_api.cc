/*
 * Binds the function table to the linked library; entries go by position, so their order must
 * follow the members of TallyerApi.
 */
#include "plugins/event_reporter/tallyer_api.h"

namespace zel::plugin::event_reporter {

const TallyerApi& LibraryTallyerApi() {
  static const TallyerApi api = {
      &Tallyer_init,    &Tallyer_setDbDir,       &Tallyer_launch,       &Tallyer_terminate,
      &Tallyer_setHttpClient, &Tallyer_onEvent, &Tallyer_addCustomHeader, &Tallyer_getDeviceId,
      &Tallyer_flush,   &Tallyer_registerDidObserver,
  };
  return api;
}

}  // namespace zel::plugin::event_reporter
