// Kept apart from the rest of the client so a test can compile it as a
// default build does and show that the variable is then ignored.
#include <cstdlib>
#include <string>

#include "gateway/gateway_client.hpp"

namespace vantrel {

std::string gateway_origin() {
#ifdef VANTREL_TEST_SEAMS
    // Test builds only: the tests point the client at their loopback double.
    if (const char* origin = std::getenv("VANTREL_ENGINE_TEST_GATEWAY_ORIGIN");
        origin != nullptr && *origin != '\0')
        return origin;
#endif
    return std::string(GATEWAY_ORIGIN);
}

}  // namespace vantrel
