#include <gtest/gtest.h>

#include "testing/service/ServiceStandIn.h"

namespace vocora::testing::service {
namespace {

TEST(ServiceStandIn, Starts) {
  ServiceStandIn service;
  ASSERT_TRUE(service.Start());
  EXPECT_NE(service.Port("api"), 0);
}

}  // namespace
}  // namespace vocora::testing::service
