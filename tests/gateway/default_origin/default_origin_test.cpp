// Built from the client's origin source exactly as a default build compiles
// it, without the test seams, whatever the build this test runs in.
#include <gtest/gtest.h>

#include "gateway/gateway_client.hpp"
#include "support/scoped_environment.hpp"

namespace vantrel {
namespace {

TEST(DefaultBuild, IgnoresTheTestOriginVariable) {
    testing::ScopedEnvironment environment;
    environment.set("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN", "http://127.0.0.1:9");
    EXPECT_EQ(gateway_origin(), "https://ai-gateway.vercel.sh");
    environment.unset("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN");
    EXPECT_EQ(gateway_origin(), "https://ai-gateway.vercel.sh");
}

}  // namespace
}  // namespace vantrel
