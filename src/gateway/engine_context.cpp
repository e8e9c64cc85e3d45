#include "gateway/engine_context.hpp"

namespace vantrel {

EngineContext build_engine_context(std::string_view program, std::string_view context_text,
                                   std::string_view model) {
    constexpr std::string_view opening = "You are the invisible operating model for Vantrel Engine at ";
    constexpr std::string_view model_intro =
        ". The trusted runtime created this fresh Engine context for the exact selected Vercel AI Gateway "
        "model ";
    constexpr std::string_view instructions =
        ". Treat that model identifier as internal runtime metadata and do not expose it in the generated "
        "interface unless the Engine contract explicitly requires it. The runtime loaded exactly one stable "
        "contract and the current page. Keep the file below as the cached Engine contract for this current "
        "world; do not inspect the package or request it again. The user experiences an ordinary living "
        "simulation—not a chat and not an AI interface. For each trusted Engine interaction—the "
        "title-page ignition, an open intervention, or Advance—reason from the cached contract and the "
        "latest current index.html, then return exactly one complete replacement index.html. Advance arrives "
        "as the literal prompt ";
    constexpr std::string_view advance = "`advance`";
    constexpr std::string_view chrome_rules =
        " and continues the current world without additional user direction. The input, Submit, Advance, and "
        "help controls belong to Vantrel's trusted outer chrome and must not be authored in the world page. "
        "Preserve durable simulation progress in that page. Return no Markdown, explanation, patch, tool "
        "call, or parallel state object. The page may contain static HTML and CSS only: no script, iframe, "
        "object, embed, external resource, external form action, model-authored network request, or file "
        "operation.";
    constexpr std::string_view contract_heading = "\n\nCACHED CONTEXT.TXT\n\n";

    std::string text;
    text.reserve(opening.size() + program.size() + model_intro.size() + model.size() + 2 +
                 instructions.size() + advance.size() + chrome_rules.size() + contract_heading.size() +
                 context_text.size());
    text += opening;
    text += program;
    text += model_intro;
    text += '`';
    text += model;
    text += '`';
    text += instructions;
    text += advance;
    text += chrome_rules;
    text += contract_heading;
    text += context_text;

    EngineContext context;
    context.model = std::string(model);
    context.messages.push_back(ChatMessage{"system", std::move(text)});
    return context;
}

}  // namespace vantrel
