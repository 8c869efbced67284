// polkit verification on a system without polkit: the reason the pages show, and no pass.
#include "platform/linux/verification_polkit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace tarno {
namespace {

TEST(VerificationPolkit, WithoutPolkitNothingCanAskTheUser) {
  // A system bus that is not there, as on a machine without polkit.
  const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string restore = saved ? saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarno-test-system-bus", 1);
  const auto verifier = linux_platform::make_polkit_verification();
  const auto availability = verifier->availability();
  ASSERT_TRUE(availability.ok());
  EXPECT_EQ(*availability, VerifierAvailability::DeviceNotPresent);
  const auto result = verifier->verify("Reveal sensitive Tarno clip");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, VerificationResult::DeviceNotPresent);
  if (saved) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", restore.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tarno
