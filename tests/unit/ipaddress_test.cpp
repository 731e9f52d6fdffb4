#include "shared/ipaddress.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "shared/failure.h"

namespace quillane {
namespace {

TEST(GetIpAddress, ResolvesTheHostNameAnewOnEveryCall) {
  testing::FakePlatform fake;
  EXPECT_EQ(get_ip_address(fake.platform), "192.168.1.57");
  fake.environment.addresses["RENTAL-PC-07"] = "10.0.0.9";
  EXPECT_EQ(get_ip_address(fake.platform), "10.0.0.9");
  EXPECT_EQ(fake.environment.resolutions, 2);
}

TEST(GetIpAddress, PassesFailuresToTheCaller) {
  testing::FakePlatform unresolvable;
  unresolvable.environment.addresses.clear();
  EXPECT_THROW((void)get_ip_address(unresolvable.platform), Failure);

  testing::FakePlatform nameless;
  nameless.environment.host.reset();
  EXPECT_THROW((void)get_ip_address(nameless.platform), Failure);
}

}  // namespace
}  // namespace quillane
