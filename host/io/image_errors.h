// OpenImageIO's complaints as one line of a message, and warnings said once per run.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

namespace trellion::image_io {

// One line: a reader may report several.
std::string trimmed(std::string e);

// OpenImageIO's own error (and clears it), or fallback.
std::string oiio_reason(const std::string& fallback);

// The reader's error; the reader is closed and its later complaints dropped, so that
// nothing more is printed when it is destroyed.
std::string failure_reason(OIIO_NAMESPACE::ImageInput& in);
std::string failure_reason(OIIO_NAMESPACE::ImageOutput& out);

// Said once per run, however many frames give cause.
void warn_once(const std::string& kind, const std::string& text);

// "a, b, c", for messages.
std::string joined(const std::vector<std::string>& names);

}  // namespace trellion::image_io
