#pragma once

#include <string_view>

#include <re2/re2.h>

namespace vantrel {

// The grammar's regular expression of the fixed text Pattern, built once for
// the life of the process: an RE2 may be used by many threads at once. Its
// errors are the caller's to report (ok() is false), never logged.
template <const std::string_view& Pattern>
const RE2& fixed_pattern() {
    static const RE2 compiled(re2::StringPiece(Pattern.data(), Pattern.size()), [] {
        RE2::Options options;
        options.set_log_errors(false);
        return options;
    }());
    return compiled;
}

}  // namespace vantrel
