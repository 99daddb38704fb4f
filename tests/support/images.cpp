/*
 * Makes test images, writes them and reads them back through OpenImageIO, in two forms. Image
 * holds doubles with a type name and covers integer, half and float files; FileImage holds 16-bit
 * integers for comparing regions sample by sample. Both exchange 8 and 16-bit pixels in buffers of
 * the file's own type and ask for unassociated alpha, so neither scaling nor premultiplication
 * changes them on the way. One write_test_image stores the pixels it is given, such as those of
 * make_image, and the other computes a smooth pattern itself.
 */
#include "tests/support/images.h"

#include "host/io/image_io.h"
#include "tests/support/support.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace trellion_test {

namespace OIIO = OIIO_NAMESPACE;

namespace {

// An unknown name falls through to float without an error, just as "float" itself does.
OIIO::TypeDesc type_of(const std::string& t)
{
    if (t == "uint8") return OIIO::TypeDesc::UINT8;
    if (t == "uint16") return OIIO::TypeDesc::UINT16;
    if (t == "half") return OIIO::TypeDesc::HALF;
    return OIIO::TypeDesc::FLOAT;
}

// Undoes type_of for its four names. Other stored types, such as 32-bit integers or doubles, are
// reported as "float", and read_test_image then reads them as floats.
std::string name_of(OIIO::TypeDesc t)
{
    if (t == OIIO::TypeDesc::UINT8) return "uint8";
    if (t == OIIO::TypeDesc::UINT16) return "uint16";
    if (t == OIIO::TypeDesc::HALF) return "half";
    return "float";
}

}  // namespace

void write_test_image(
    const std::string& path, const Image& image, const std::vector<std::pair<std::string, std::string>>& metadata)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error("no writer for " + path);
    OIIO::ImageSpec spec(image.width, image.height, image.channels, type_of(image.type));
    if (image.channels == 2 || image.channels == 4) {
        // Alpha is the last channel: index 1 of two, index 3 of four.
        spec.alpha_channel = image.channels - 1;
        // Tells the writer that colour has not been multiplied by alpha, so a format that stores
        // it that way gets the samples as they are.
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    // These have to be in the spec before open, which is when the writer takes its header data
    // from it.
    for (const auto& [name, value] : metadata) spec.attribute(name, value);
    // OpenImageIO's default names for two channels are those of colours, so grey and alpha are
    // named here.
    if (image.channels == 2) spec.channelnames = {"Y", "A"};
    if (image.channels == 1) spec.channelnames = {"Y"};
    // Serves both "half" and "float": OpenImageIO narrows the floats to half when the spec asks
    // for it.
    std::vector<float> f(image.samples.begin(), image.samples.end());
    if (!out->open(path, spec)) throw std::runtime_error(out->geterror());
    // Integers go as their own type, floats as floats, so nothing is scaled on the way.
    bool ok;
    // OpenImageIO takes 1.0 as full scale when it turns floats into integers, so a sample of 200
    // sent as a float would be stored as 255.
    if (image.type == "uint8") {
        std::vector<uint8_t> b(image.samples.begin(), image.samples.end());
        ok = out->write_image(OIIO::TypeDesc::UINT8, b.data());
    } else if (image.type == "uint16") {
        std::vector<uint16_t> b(image.samples.begin(), image.samples.end());
        ok = out->write_image(OIIO::TypeDesc::UINT16, b.data());
    } else {
        ok = out->write_image(OIIO::TypeDesc::FLOAT, f.data());
    }
    if (!ok || !out->close()) throw std::runtime_error(out->geterror());
}

Image read_test_image(const std::string& path)
{
    OIIO::ImageSpec config;
    // Keeps colour as stored; by default the reader would multiply it by alpha.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
    const OIIO::ImageSpec& spec = in->spec();
    Image image;
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.nchannels;
    image.type = name_of(spec.format);
    // Widening the first factor makes the whole product size_t, so a large image doesn't overflow
    // int.
    const size_t n = size_t(spec.width) * spec.height * spec.nchannels;
    if (image.type == "uint8") {
        std::vector<uint8_t> b(n);
        in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, b.data());
        image.samples.assign(b.begin(), b.end());
    } else if (image.type == "uint16") {
        std::vector<uint16_t> b(n);
        in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT16, b.data());
        image.samples.assign(b.begin(), b.end());
    } else {
        std::vector<float> b(n);
        in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, b.data());
        // Half files come this way too. Both half and float values fit a double exactly, so
        // nothing is rounded.
        image.samples.assign(b.begin(), b.end());
    }
    return image;
}

std::string read_metadata(const std::string& path, const std::string& name)
{
    // Only the header is needed, so no alpha setting is passed. A file that can't be opened gives
    // the same answer as one without the attribute.
    auto in = OIIO::ImageInput::open(path);
    if (!in) return "";
    return in->spec().get_string_attribute(name);
}

Image make_image(int width, int height, int channels, const std::string& type, uint32_t seed)
{
    Image image{width, height, channels, type, {}};
    // The standard fixes this generator's output for a given seed. The remainders below are taken
    // from it directly because the library's distributions may differ between implementations.
    std::mt19937 random(seed);
    const size_t n = size_t(width) * height * channels;
    image.samples.resize(n);
    // Draws one number per sample in storage order, so a change of size or channel count moves the
    // later values. For the float types a remainder of 0 gives -0.1, 300 gives 0.05 and 2399 gives
    // 1.0995.
    for (size_t i = 0; i < n; ++i) {
        if (type == "uint8")
            image.samples[i] = random() % 256;
        else if (type == "uint16")
            image.samples[i] = random() % 65536;
        else  // a little outside 0..1 too, which the host limits
            image.samples[i] = static_cast<float>(static_cast<double>(random() % 2400) / 2000.0 - 0.1);
    }
    return image;
}

FileImage read_file_image(const std::string& path)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    const OIIO::ImageSpec& shape = in->spec();
    FileImage image;
    image.width = shape.width;
    image.height = shape.height;
    image.channels = shape.nchannels;
    // Goes by bytes per sample, so half and float files count as 16 bits too; OpenImageIO then
    // scales their 0 to 1 onto 0 to 65535.
    image.bits = shape.format.size() == 1 ? 8 : 16;
    image.samples.resize(static_cast<std::size_t>(shape.width) * shape.height * shape.nchannels);
    if (image.bits == 8) {
        std::vector<uint8_t> bytes(image.samples.size());
        if (!in->read_image(0, 0, 0, shape.nchannels, OIIO::TypeDesc::UINT8, bytes.data()))
            throw std::runtime_error("cannot read " + path);
        // Bytes keep their values in the wider type, so 8-bit samples run to 255 and 16-bit ones
        // to 65535. Check bits before comparing two images.
        std::copy(bytes.begin(), bytes.end(), image.samples.begin());
    } else if (!in->read_image(0, 0, 0, shape.nchannels, OIIO::TypeDesc::UINT16, image.samples.data())) {
        throw std::runtime_error("cannot read " + path);
    }
    return image;
}

void write_test_image(const std::string& path, int width, int height, int channels, int bits)
{
    const int top = bits == 16 ? 65535 : 255;
    std::vector<uint16_t> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // At width 64, x = 63 gives u = 1. A single column or row gives 0, as the divisor
                // is never less than 1.
                const double u = double(x) / std::max(1, width - 1), v = double(y) / std::max(1, height - 1);
                double value;
                if (c == 3)
                    value = 0.35 + 0.65 * std::fabs(std::sin(3.0 * u + 2.0 * v));
                else
                    value = 0.5 + 0.5 * std::sin(5.0 * u * (c + 1) + 3.0 * v - c + 7.0 * u * v);
                // value lies within 0 to 1, so the result fits the depth: at 8 bits 0.5 becomes
                // 127.5 and rounds up to 128.
                samples.push_back(static_cast<uint16_t>(std::lround(value * top)));
            }
    OIIO::ImageSpec shape(width, height, channels, bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    if (channels == 4) shape.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, shape)) throw std::runtime_error("cannot write " + path);
    bool ok;
    if (bits == 8) {
        // No value is cut here, since top was 255 for this depth.
        std::vector<uint8_t> bytes(samples.begin(), samples.end());
        ok = out->write_image(OIIO::TypeDesc::UINT8, bytes.data());
    } else {
        ok = out->write_image(OIIO::TypeDesc::UINT16, samples.data());
    }
    // close is tested as well because buffered data may reach the disk only then.
    if (!ok || !out->close()) throw std::runtime_error("cannot write " + path);
}

// Copies row by row with the channels together. Zero width or height gives an empty result;
// coordinates outside the image are not checked for.
std::vector<uint16_t> region(const FileImage& image, int x, int y, int w, int h)
{
    std::vector<uint16_t> samples;
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column)
            for (int c = 0; c < image.channels; ++c) samples.push_back(image.at(column, row, c));
    return samples;
}

void write_frame(const std::string& path, const trellion::Frame& frame)
{
    write_file(path, "");  // the writer fills a file that exists, as trellion's temporaries do
    trellion::write_image(path, path, frame);
}

}  // namespace trellion_test
