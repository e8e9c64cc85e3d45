#pragma once

#include <string_view>

namespace vantrel {

// The final raw-text search of the page checks: true when the text holds the
// opening of a script-capable or resource-loading element, or a meta tag that
// declares http-equiv, wherever it stands (CSS text and attribute values
// included). It reads as the pattern
//   (?is)<\s*(script|iframe|object|embed|base|link|a|area|img|picture|source|canvas|video|audio|track|template|
//            noscript|noframes|noembed|applet|frame|frameset|portal|svg|math|plaintext|xmp)\b
//        |<\s*meta\b[^>]*http-equiv\s*=
// with Unicode \s, Unicode \b and Unicode case folding; invalid UTF-8 reads as
// U+FFFD one byte at a time. A text that cannot be judged counts as holding it.
bool has_forbidden_markup(std::string_view text);

}  // namespace vantrel
