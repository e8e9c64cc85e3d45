#pragma once

#include <string_view>

namespace vantrel {

// The public root certificate authorities the HTTPS client trusts, as PEM:
// a copy of Debian's ca-certificates bundle taken when the program is built,
// so the trust set does not change with the machine it runs on.
extern const std::string_view PUBLIC_ROOT_CERTIFICATES;

}  // namespace vantrel
