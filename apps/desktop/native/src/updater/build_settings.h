// The update feed this build was made with.
#pragma once

#include "updater/update_feed.h"

namespace tarno {

// The build's feed address and public key. Test builds also read TARNO_TEST_UPDATE_FEED and
// TARNO_TEST_UPDATE_KEY, and take a plain http feed on loopback.
UpdateFeedSettings build_update_feed_settings();

}  // namespace tarno
