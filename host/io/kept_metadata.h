// Which of an input's metadata a render writes into its output: what describes the picture
// (its colour, time code, camera, place, author and comments), never what describes how the
// input stored its pixels (packing, padding, strips, chunks), which the writer must take from
// the image it writes and nothing else.
#pragma once

#include <string>

namespace trellion {

// Whether the input's attribute `name` (OpenImageIO's name for it) goes into the output.
// same_format: the output is of the input's format, which keeps its compression and its own
// descriptive fields (a DPX's transfer and film edge code, an OpenEXR's own attributes).
// same_size: the output has the input's width and height, so fields that state them are true.
bool kept_metadata(const std::string& name, bool same_format, const std::string& format, bool same_size);

}  // namespace trellion
