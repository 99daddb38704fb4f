// The parts (pages, subimages) of a file, and the one a frame is read from.
#pragma once

#include <OpenImageIO/imageio.h>

#include <functional>
#include <memory>
#include <string>

namespace trellion::image_io {

// A part's name as its file gives it; empty if none.
std::string part_name(const OIIO_NAMESPACE::ImageSpec& spec);

// The part a frame is read from, and what the file holds around it.
struct PartChoice {
    int part = 0;
    int parts = 1;
    int levels = 1;    // the chosen part's MIP levels
    std::string name;  // the rendered part's, as the file names it
};

using Opener = std::function<std::unique_ptr<OIIO_NAMESPACE::ImageInput>()>;

// How many parts the file open in reader (called name) has, and which one is rendered: the
// one named wanted, else the first with colour channels (named R, G, B or Y), else the first.
// The reader is opened afresh, by reopen, at the chosen part: OpenEXR's keeps another part's
// header after a seek that failed.
PartChoice choose_part(std::unique_ptr<OIIO_NAMESPACE::ImageInput>& reader, const Opener& reopen,
    const std::string& name, const std::string& wanted);

}  // namespace trellion::image_io
