// The pictures trellion draws itself (contact-sheet labels, tone plots): text in DejaVu Sans
// from Debian's fonts-dejavu-core through OpenImageIO's text rendering, and writing them safely.
#pragma once

#include <OpenImageIO/imagebuf.h>

#include <string>
#include <vector>

namespace trellion {

// The font file to draw with; throws Failure naming the package when it is missing.
const std::string& caption_font();

// Width and height in pixels that text takes at this size (lines split at '\n').
int caption_width(const std::string& text, int size);

// Draws text with the left end of its first baseline at (x, y), clipped to the image and to
// clip when given. colour has at least as many values as the image has channels.
void draw_caption(
    OIIO::ImageBuf& image, int x, int y, const std::string& text, int size, const float* colour, OIIO::ROI clip = {});

// Shortens text with a trailing "..." until it fits in width pixels at this size.
std::string fit_caption(const std::string& text, int size, int width);

// Packs items into lines no wider than width pixels at this size, two spaces between items on
// a line; an item wider than a line gets a line of its own.
std::vector<std::string> pack_caption(const std::vector<std::string>& items, int size, int width);

// Writes image to output in the format its name says, through a temporary file renamed into
// place; an existing output is replaced only with overwrite. With a pipe_format (OpenImageIO's
// name), to standard output in that format instead. Throws Failure naming the file.
void write_picture(
    const OIIO::ImageBuf& image, const std::string& output, bool overwrite, const std::string& pipe_format = "");

}  // namespace trellion
