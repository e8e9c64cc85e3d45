#pragma once

#include <string>
#include <string_view>

// The native gate between the shell's record of what the user did and the
// model: the page revision, the checks of an interaction against the stored
// page, the canonical record quoted to the model, and the remembered ids.
namespace vantrel {

// The revision of a page: SHA-256 over its bytes as 64 lowercase hexadecimal
// digits. Nothing is normalised first, so any changed byte changes it.
std::string hash_page_revision(std::string_view page);

}  // namespace vantrel
