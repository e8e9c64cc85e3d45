#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

// Pages written by an earlier release could carry a trusted field layer: one
// style element marked data-vantrel-field. No page with a layer is stored or
// displayed again; the layer is removed wherever a page is made canonical.
namespace vantrel {

struct FieldLayerSplit {
    std::string page;                  // the page without the layer (the whole page when it had none)
    std::optional<std::string> layer;  // the removed element, from its "<style" to its "</style>"
};

// Separates a carried layer from the page; refuses a page with two layers or
// with a marker that is not a whole marked style element.
Result<FieldLayerSplit> split_field_layer(std::string_view page);

// The canonical form of a page against a reference page (the built-in title
// page in every caller). A page byte-identical to its reference comes back
// unchanged once its structure passes; any other page comes back without its
// layer once it passes the structure check and reads as a version 2 world page
// or, failing that, as a legacy running-world page.
Result<std::string> canonicalize_field_layer(std::string_view page, std::string_view reference);

// Whether canonicalize_field_layer against the built-in title page returns the
// page unchanged (its error as it is); a page the checks already know is not
// read again.
Result<bool> is_canonical_world_page(std::string_view page);

}  // namespace vantrel
