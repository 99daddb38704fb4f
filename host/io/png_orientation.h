// A PNG's Exif orientation, which OpenImageIO does not write: an eXIf chunk added after the
// IHDR chunk of the finished file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trellion::image_io {

// Adds the chunk for orientation (2 to 8) to the PNG file in bytes; throws Failure naming name
// where the bytes do not begin with an IHDR chunk.
void add_png_orientation(std::vector<unsigned char>& bytes, int orientation, const std::string& name);

// The same in the open file fd; false (errno set where a call failed) if it cannot.
bool add_png_orientation(int fd, int orientation);

}  // namespace trellion::image_io
