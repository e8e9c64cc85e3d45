#pragma once

#include <string>

namespace vantrel {

// The content security policy of window `main`. It governs the shell page and,
// since srcdoc frames inherit it, every world frame: scripts come only from the
// shell's own address, except the one inline script whose SHA-256 digest it
// names, the frame bridge.
std::string shell_content_security_policy();

}  // namespace vantrel
