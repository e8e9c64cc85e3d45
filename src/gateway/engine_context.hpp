#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway_client.hpp"

namespace vantrel {

// What every turn request starts from, for the model it was built for. Built
// whenever the world contract is (re)loaded or the model changes; immutable
// once built.
struct EngineContext {
    std::string model;
    // After a build exactly one message: the system message of the system text.
    std::vector<ChatMessage> messages;
};

// The system message: the fixed system prompt naming the program and the
// model, then "\n\nCACHED CONTEXT.TXT\n\n" and the contract's context text
// unchanged, with nothing after it. program and context_text are the loaded
// contract's program name and context.txt; the contract's page is not used.
// Nothing is escaped, trimmed or checked.
EngineContext build_engine_context(std::string_view program, std::string_view context_text,
                                   std::string_view model);

}  // namespace vantrel
