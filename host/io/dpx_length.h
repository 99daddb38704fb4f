// The length a DPX file must have for the pixels its header describes: its reader fills in
// what a cut file lacks without complaint.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace trellion::image_io {

// The smallest number of bytes a DPX file must hold for the pixels its header describes, from
// its first size bytes at h; none where the header does not say (run-length coded, an unknown
// packing). Packed samples and filled 10-bit words are counted without row padding, so this
// never exceeds what a sound file holds.
std::optional<uint64_t> dpx_data_end(const unsigned char* h, size_t size, const OIIO_NAMESPACE::ImageSpec& spec);

}  // namespace trellion::image_io
