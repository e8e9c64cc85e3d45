#pragma once

#include <string_view>

#include <re2/re2.h>

#include "base/result.hpp"

namespace vantrel {

// The grammar's regular expression of the fixed text Pattern, built once for
// the life of the process: an RE2 may be used by many threads at once. A
// pattern that does not compile fails with the caller's failure text (RE2's
// own errors are never logged).
template <const std::string_view& Pattern>
Result<const RE2*> fixed_pattern(std::string_view failure) {
    static const RE2 compiled(re2::StringPiece(Pattern.data(), Pattern.size()), [] {
        RE2::Options options;
        options.set_log_errors(false);
        return options;
    }());
    if (!compiled.ok()) return new_message_error(failure);
    return &compiled;
}

}  // namespace vantrel
