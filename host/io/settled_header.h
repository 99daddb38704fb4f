// What some image writers would take into a file from outside the image: the time of writing,
// the folders of the machine, or whatever their memory held. An image's bytes depend only on
// the command that writes them, so these are given values that do.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace trellion {

// Makes the writer of `format` write no date of its own into an image whose metadata holds
// none (TIFF's and OpenEXR's stamp the time of writing; they write an empty field instead).
// A date the image has is kept.
void leave_out_writing_time(OIIO_NAMESPACE::ImageSpec& spec, const std::string& format);

// Bytes written over a finished file's header, at an offset.
struct HeaderBytes {
    size_t offset;
    std::vector<unsigned char> bytes;
};

// What replaces the header fields of a finished `format` file that its writer fills from
// outside the image: a DPX's file name (the output's own name, without its folders; none for
// bytes that go to a pipe, file_name empty), an SGI's unset image name and padding, and an
// RLA's date of making (the image's own date, or none).
// `spec` is the image's metadata as it was given to the writer.
std::vector<HeaderBytes> settled_header(
    const std::string& format, const std::string& file_name, const OIIO_NAMESPACE::ImageSpec& spec);

}  // namespace trellion
