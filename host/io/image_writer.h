// Writing one frame as an image file, step by step: the writer and its file, the channels and
// their types, the header's metadata, the parts and MIP levels, the pixels, and what the
// format needs done to the finished file. Each step is a method; the members are what the
// earlier steps chose for the later ones.
#pragma once

#include "host/io/checked_file.h"
#include "host/io/exr_threads.h"
#include "host/io/format_traits.h"
#include "host/io/image_extras.h"
#include "host/io/image_input.h"
#include "host/io/image_io.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trellion::image_io {

// What becomes of each output channel: a value of the rendered frame (slot 0..3: red, green,
// blue, alpha) or a stored channel of the source copied as it is.
struct OutChannel {
    std::string name;
    int slot = -1;
    int source = -1;
};

class ImageWriter {
public:
    // Writes frame as final_name, or as format_name where given: to the file path, or with
    // memory, to those bytes instead (a format whose writer takes a proxy).
    ImageWriter(const std::string& path, const std::string& final_name, const std::string& format_name,
        std::vector<unsigned char>* memory, const Frame& frame, const ImageSettings& settings);
    void write();

private:
    const std::string& path;
    const std::string& final_name;
    std::vector<unsigned char>* memory;
    const Frame& frame;
    const ImageSettings& settings;
    const OIIO::ColorProcessorHandle from_look;
    // The file and its proxy outlive the writer, which may still write while it is destroyed.
    std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, std::fclose};
    std::optional<CheckedFile> proxy;
    std::optional<OIIO::Filesystem::IOVecOutput> in_memory;
    std::unique_ptr<OIIO::ImageOutput> out;
    std::string format;
    const FormatTraits& traits;
    bool through_proxy = false;
    const ImageExtras* extras = nullptr;
    // What was read stays with this frame only at its own size (not for a contact sheet).
    bool same_size = false;
    std::string kind;  // the format, as warnings name it

    // The channels, their type and the rendered part's header.
    bool alpha = false;
    std::vector<std::string> dropped;
    std::vector<OutChannel> channels;
    OIIO::TypeDesc want;
    OIIO::ImageSpec spec;
    int orientation = 1;
    int stored_bits = 0;
    bool multiply = false;
    int png_level = -1;
    int mip_levels = 1;

    // Every part written, and where the others come from.
    std::vector<OIIO::ImageSpec> specs;
    std::vector<int> from_part;                // each written part's part in the source
    std::optional<MemoryReader> source_bytes;  // outlives the reader, which reads through it
    std::unique_ptr<OIIO::ImageInput> source;
    std::string source_name;
    int rendered = 0;
    std::optional<ExrThreadLimit> exr_threads;

    // The writer and its file (image_writer.cpp).
    std::unique_ptr<OIIO::ImageOutput> create_output() const;
    void attach_file();
    std::string refused() const;
    bool proxy_failed() const { return proxy && proxy->error != 0; }
    void open();
    void lower_exr_threads();
    void write_parts();
    void copy_part(size_t s);
    void close();
    void finish_memory();
    void finish_file();
    void settle_by_name();

    // The channels and their types (output_channels.cpp).
    void choose_channels();
    bool holds_floats() const;
    void choose_type();
    void lay_out_channels();

    // The header's metadata (output_metadata.cpp).
    void keep_metadata();
    void keep_windows();
    void keep_profile();
    void keep_orientation();
    void keep_bit_depth();
    void keep_tiles();
    void describe_alpha();
    void record_settings();

    // Parts and MIP levels (output_parts.cpp).
    void choose_levels();
    void choose_parts();
    void add_parts();

    // The pixels (output_pixels.cpp).
    bool write_tile_rows(
        const OIIO::ImageSpec& s, int ybegin, int yend, OIIO::TypeDesc type, const unsigned char* data);
    void write_levels(const OIIO::ImageSpec& top, const std::vector<unsigned char>& stored);
    void write_rendered();
    void fill_row(int32_t y, unsigned char* o, std::vector<float>& colour) const;
};

}  // namespace trellion::image_io
