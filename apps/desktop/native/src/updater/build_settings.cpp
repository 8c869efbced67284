// The build's update feed settings.
#include "updater/build_settings.h"

#include <cstdlib>

#ifndef TARNO_UPDATE_FEED
#define TARNO_UPDATE_FEED ""
#endif
#ifndef TARNO_UPDATE_PUBLIC_KEY
#define TARNO_UPDATE_PUBLIC_KEY ""
#endif

namespace tarno {

UpdateFeedSettings build_update_feed_settings() {
  UpdateFeedSettings settings;
  settings.feed_url = TARNO_UPDATE_FEED;
  settings.public_key = TARNO_UPDATE_PUBLIC_KEY;
#ifdef TARNO_TEST_FETCH_HOOKS
  // A variable that is set, even to nothing, replaces the compiled-in value; an unset one yields
  // null, which must not be assigned to a string. The environment is read anew on each call.
  if (const char* feed = std::getenv("TARNO_TEST_UPDATE_FEED")) settings.feed_url = feed;
  if (const char* key = std::getenv("TARNO_TEST_UPDATE_KEY")) settings.public_key = key;
  settings.allow_loopback_http = true;
#endif
  return settings;
}

}  // namespace tarno
