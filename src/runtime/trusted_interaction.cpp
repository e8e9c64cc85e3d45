#include "runtime/trusted_interaction.hpp"

#include "platform/crypto.hpp"

namespace vantrel {

std::string hash_page_revision(std::string_view page) { return page_revision(page); }

}  // namespace vantrel
