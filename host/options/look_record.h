// The look's settings recorded in a text field a file also keeps for other words (a TIFF's
// ImageDescription, a clip's comment): the field's own words stay, the look goes last, from
// the line a preset starts with, so that a render of a render replaces the record it read.
#pragma once

#include <string>

namespace trellion {

// text without a look recorded in it, then look.
std::string text_with_look(const std::string& text, const std::string& look);

// The look recorded last in text; empty when none is.
std::string look_in_text(const std::string& text);

}  // namespace trellion
