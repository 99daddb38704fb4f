// Every kind of file in the matrix, rendered: the colour channels carry the look exactly as a
// render of the same values from a plain file gives it, every other channel and part comes
// out as it went in, and the metadata says what is true of the output.
#include "tests/support/images.h"
#include "tests/support/support.h"
#include "tests/host/files/matrix.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace trellion_test;
namespace OIIO = OIIO_NAMESPACE;

namespace {

// One image of a file with its samples interleaved, row after row, nchannels floats a pixel. A
// channel index means the same in spec.channelnames, type() and at(), so callers get it from
// channel() and must rule out -1 before using it.
struct Part {
    OIIO::ImageSpec spec;
    std::vector<float> values;  // every channel, exactly as stored (floats hold every stored value)
    int channel(const std::string& name) const
    {
        for (int c = 0; c < spec.nchannels; ++c)
            if (spec.channelnames[c] == name) return c;
        return -1;
    }
    OIIO::TypeDesc type(int c) const
    {
        // OpenImageIO fills channelformats only when channels differ in type; when it is empty,
        // the one format in spec holds for each channel.
        return c < int(spec.channelformats.size()) ? spec.channelformats[c] : spec.format;
    }
    // No bounds check: with 4 channels, pixel 2 and channel 1 read values[9]. Callers compare
    // sizes first.
    float at(size_t pixel, int c) const { return values[pixel * spec.nchannels + c]; }
};

struct File {
    std::vector<Part> parts;
    int levels = 1;  // of the first part
};

File read_file_parts(const std::string& path)
{
    OIIO::ImageSpec config;
    // Asks for colours not multiplied by alpha, so that stored samples can be compared as they
    // are.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error(path + ": " + OIIO::geterror());
    File file;
    // Seeking past the last part fails, which ends the loop. The spec must be taken after the
    // seek, since parts can differ in size and channels.
    for (int s = 0; in->seek_subimage(s, 0); ++s) {
        Part p{in->spec(), {}};
        p.values.resize(size_t(p.spec.width) * p.spec.height * p.spec.nchannels);
        if (!in->read_image(s, 0, 0, p.spec.nchannels, OIIO::TypeDesc::FLOAT, p.values.data()))
            throw std::runtime_error(path + ": " + in->geterror());
        file.parts.push_back(std::move(p));
    }
    // The loop above ran off the end of the file, so levels are counted with a fresh reader. The
    // count is also the next level to try: with three levels, 1 and 2 are found, 3 fails, and
    // levels stays 3.
    in->close();
    in = OIIO::ImageInput::open(path, &config);
    while (in->seek_subimage(0, file.levels)) ++file.levels;
    return file;
}

// Decides from the extension alone whether check_case expects extra parts and channels to survive.
// The match is case-sensitive, and a name without a dot makes substr throw.
bool holds_parts(const std::string& name)
{
    const std::string ext = name.substr(name.rfind('.'));
    return ext == ".exr" || ext == ".tif";
}

// Maps 0..from onto 0..to in whole numbers, rounding to nearest with halves going up. For example,
// 128 of 255 onto 32768 is 8388863 / 510, which gives 16448.
uint32_t rescale(uint32_t v, uint32_t from, uint32_t to)
{
    return uint32_t((2ull * v * to + from) / (2ull * from));
}

// The colour and alpha channels of part, as a plain file of its own (PNG for integers, EXR
// for floats), which the host has always read sample for sample.
std::string write_plain(const Part& part, const std::string& folder)
{
    std::vector<int> from;
    std::vector<std::string> names;
    // Y counts as the picture only when there is no R; otherwise the colour channels are used and
    // Y is left out.
    const bool grey = part.channel("R") < 0 && part.channel("Y") >= 0;
    for (const char* n : grey ? std::vector<const char*>{"Y", "A"} : std::vector<const char*>{"R", "G", "B", "A"})
        if (part.channel(n) >= 0) {
            from.push_back(part.channel(n));
            names.push_back(n);
        }
    // The plain file has a single type, taken from its first channel, so part must hold at least
    // one of the channels looked for.
    const OIIO::TypeDesc t = part.type(from[0]);
    const bool floats = t == OIIO::TypeDesc::HALF || t == OIIO::TypeDesc::FLOAT;
    const std::string path = folder + (floats ? "/plain.exr" : "/plain.png");
    OIIO::ImageSpec spec(part.spec.width, part.spec.height, int(from.size()), t);
    spec.channelnames = names;
    // Names were gathered in a fixed order with A last, whatever the order in the source, so alpha
    // can only be the final channel: index 3 for RGBA, 1 for YA.
    spec.alpha_channel = names.back() == "A" ? int(names.size()) - 1 : -1;
    // The samples were read without multiplying by alpha, and the writer has to be told so or it
    // may convert them.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    std::vector<float> data;
    for (size_t i = 0; i < size_t(spec.width) * spec.height; ++i)
        for (int c : from) data.push_back(part.at(i, c));
    auto out = OIIO::ImageOutput::create(path);
    // Closing is checked too, because buffered data may not reach the disk until then.
    if (!out->open(path, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, data.data()) || !out->close())
        throw std::runtime_error(path + ": " + out->geterror());
    return path;
}

// Only text ended by a newline counts: "a\nb" gives just "a", while an empty line gives an empty
// entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> l;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        l.push_back(text.substr(start, end - start));
    return l;
}

// Renders the input and a plain copy of its chosen part with the same options, then compares the
// two results. A failed ASSERT leaves only this function, which is why it returns void.
void check_case(const MatrixCase& c, const std::string& folder)
{
    TempDir out;
    const std::string input = folder + "/" + c.input, output = out.file(c.output);
    std::vector<std::string> args = {"render", input, output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_trellion(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> said = lines(run.err);
    // The count catches messages nobody expected, since the search below only proves that the
    // wanted ones are there.
    EXPECT_EQ(said.size(), c.said.size()) << run.err;
    for (const auto& s : c.said)
        EXPECT_NE(run.err.find(s), std::string::npos) << "want \"" << s << "\" in: " << run.err;

    const File in = read_file_parts(input);
    const File got = read_file_parts(output);
    const Part& source = in.parts.at(c.part);
    const bool parts_kept = holds_parts(c.output);
    ASSERT_EQ(got.parts.size(), parts_kept ? in.parts.size() : 1u);
    // An output without parts holds just the rendered one, at index 0 whatever c.part was;
    // otherwise it keeps its place.
    const Part& rendered = got.parts.at(parts_kept ? c.part : 0);

    // The look, as the plain path gives it.
    const std::string plain = write_plain(source, out.path());
    // The same extension puts both renders through the same output format, so any loss from the
    // format is on both sides.
    const std::string plain_out = out.file("plain.out" + c.output.substr(c.output.rfind('.')));
    std::vector<std::string> plain_args = {"render", plain, plain_out};
    // The plain file has one part, so "--part" and the value after it are dropped: "--part", "1",
    // "-y" becomes "-y".
    for (size_t i = 0; i < c.options.size(); ++i)
        if (c.options[i] == "--part")
            ++i;
        else
            plain_args.push_back(c.options[i]);
    const RunResult plain_run = run_trellion(plain_args);
    ASSERT_EQ(plain_run.status, 0) << plain_run.err;
    const Part look = read_file_parts(plain_out).parts.at(0);
    // Sizes must stop the test when they differ, because the pixel loop runs over look's size and
    // at() does not check.
    ASSERT_EQ(rendered.spec.width, look.spec.width);
    ASSERT_EQ(rendered.spec.height, look.spec.height);
    // The largest code at the output's depth, 1023 for 10 bits. Zero means that samples are
    // compared as floats, without tolerance.
    const uint32_t top = c.bits > 0 ? (1u << c.bits) - 1 : 0;
    for (const char* name : {"R", "G", "B", "A"}) {
        const int l = look.channel(name), r = rendered.channel(name);
        // For formats other than PNG, EXR and TIFF, a plain render that comes back without alpha
        // settles nothing, so alpha is not compared.
        if (l < 0 && std::string(name) == "A" && !holds_parts(c.output) && c.output.find(".png") == std::string::npos)
            continue;
        ASSERT_EQ(l >= 0, r >= 0) << name;
        if (l < 0) continue;
        for (size_t i = 0; i < size_t(look.spec.width) * look.spec.height; ++i) {
            const float want = look.at(i, l), have = rendered.at(i, r);
            if (top > 0) {
                // The plain render at 16 bits, brought to the output's depth from the render's 0..32768.
                const uint32_t c16 = rescale(uint32_t(std::lround(want * 65535)), 65535, 32768);
                // Rounding twice, by way of 32768, can differ from rounding once, so the test
                // takes the same two steps. A 16-bit 32768 becomes 16384, then 512 at 10 bits.
                ASSERT_EQ(uint32_t(std::lround(have * top)), rescale(c16, 32768, top)) << name << " at pixel " << i;
            } else {
                ASSERT_EQ(have, want) << name << " at pixel " << i;
            }
        }
    }
    // Every other channel, as it was.
    for (int s = 0; s < source.spec.nchannels; ++s) {
        const std::string& name = source.spec.channelnames[s];
        if (name == "R" || name == "G" || name == "B" || name == "A" || name == "Y") continue;
        const int r = rendered.channel(name);
        // A format that cannot hold extra channels must drop them, not pass them off under their
        // old names.
        if (!parts_kept) {
            EXPECT_LT(r, 0) << name;
            continue;
        }
        // Channels are matched by name, so their order may change. A missing one must stop here,
        // as r indexes the samples below.
        ASSERT_GE(r, 0) << name << " is lost";
        EXPECT_EQ(rendered.type(r), source.type(s)) << name;
        for (size_t i = 0; i < size_t(source.spec.width) * source.spec.height; ++i)
            ASSERT_EQ(rendered.at(i, r), source.at(i, s)) << name << " at pixel " << i;
    }
    // Every other part, as it was.
    if (parts_kept)
        for (size_t p = 0; p < in.parts.size(); ++p) {
            if (int(p) == c.part) continue;
            const Part &a = in.parts[p], &b = got.parts[p];
            EXPECT_EQ(b.spec.channelnames, a.spec.channelnames) << "part " << p;
            EXPECT_EQ(b.spec.width, a.spec.width);
            EXPECT_EQ(b.spec.height, a.spec.height);
            // Differing channel names do not end the test, so the loop is bounded by both counts.
            for (int ch = 0; ch < a.spec.nchannels && ch < b.spec.nchannels; ++ch) EXPECT_EQ(b.type(ch), a.type(ch));
            EXPECT_EQ(b.values, a.values) << "part " << p;
            EXPECT_EQ(b.spec.get_string_attribute("name"), a.spec.get_string_attribute("name"));
        }
    // The metadata.
    EXPECT_EQ(rendered.spec.get_int_attribute("Orientation", 1), c.orientation);
    // Only the presence of a profile is checked, not its bytes.
    EXPECT_EQ(rendered.spec.find_attribute("ICCProfile") != nullptr, c.profile);
    if (c.bits > 0) {
        EXPECT_EQ(rendered.spec.get_int_attribute("oiio:BitsPerSample"), c.bits);
    }
    EXPECT_EQ(rendered.spec.tile_width > 0, c.tiled);
    // Levels are counted on the first part, even when c.part is another.
    EXPECT_EQ(got.levels, c.levels);
}

// Builds the files once per suite and shares them among its tests, which therefore only read them
// and write to folders of their own. The derived MatrixKind is a suite of its own and gets its own
// set.
class MatrixFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempDir;
        cases_ = make_matrix(folder_->path());
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static TempDir* folder_;
    static std::vector<MatrixCase> cases_;
};
TempDir* MatrixFiles::folder_ = nullptr;
std::vector<MatrixCase> MatrixFiles::cases_;

// A kind of the matrix: its place in it and its input file's name.
struct Kind {
    size_t index;
    std::string input;
};

void PrintTo(const Kind& k, std::ostream* os)
{
    *os << k.input;
}

class MatrixKind : public MatrixFiles, public ::testing::WithParamInterface<Kind> { };

TEST_P(MatrixKind, GivesTheLookAndKeepsTheRest)
{
    const MatrixCase& c = cases_.at(GetParam().index);
    SCOPED_TRACE(c.input + " -> " + c.output);
    check_case(c, folder_->path());
}

std::vector<Kind> kinds()
{
    std::vector<Kind> k;
    for (const auto& c : make_matrix("", false)) k.push_back(Kind{k.size(), c.input});
    return k;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MatrixKind, ::testing::ValuesIn(kinds()), [](const ::testing::TestParamInfo<Kind>& info) {
        std::string name = info.param.input;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A file cut short or claiming more rows or columns than it holds is refused, never rendered
// as garbage (DPX and uncompressed TIFF readers fill in what is missing without a word).
TEST_F(MatrixFiles, CutAndOversizedFilesAreRefused)
{
    TempDir dir;
    for (const char* name :
        {"rgb10.dpx", "rgb12.dpx", "rgba16.dpx", "rgb8.dpx", "tiled8.tif", "scanline8.png", "half.exr"}) {
        const std::string bytes = read_file(folder_->path() + "/" + name);
        for (double keep : {0.5, 0.9, 0.99}) {
            const std::string cut = dir.file(std::string("cut_") + name);
            FILE* f = std::fopen(cut.c_str(), "wb");
            std::fwrite(bytes.data(), 1, size_t(bytes.size() * keep), f);
            std::fclose(f);
            const RunResult run = run_trellion({"render", cut, dir.file(std::string("out_") + name), "-y"});
            EXPECT_EQ(run.status, 1) << name << " cut to " << keep << ": " << run.err;
            EXPECT_NE(run.err.find(cut), std::string::npos) << run.err;
        }
    }
    // A DPX whose height field says 65535 rows over 9: the reader would give rows of black.
    std::string dpx = read_file(folder_->path() + "/rgb10.dpx");
    const bool big = dpx.compare(0, 4, "SDPX") == 0;
    const unsigned char tall[4] = {0, 0, 0xff, 0xff};
    for (int i = 0; i < 4; ++i) dpx[776 + i] = char(tall[big ? i : 3 - i]);
    const std::string tall_path = dir.file("tall.dpx");
    FILE* f = std::fopen(tall_path.c_str(), "wb");
    std::fwrite(dpx.data(), 1, dpx.size(), f);
    std::fclose(f);
    const RunResult run = run_trellion({"render", tall_path, dir.file("tall_out.dpx")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cut short"), std::string::npos) << run.err;

    // An OpenEXR attribute whose size field says 2 GB: the library would take the memory first.
    std::string exr = read_file(folder_->path() + "/half.exr");
    const size_t field = exr.find(std::string("chlist") + '\0') + 7;
    exr.replace(field, 4, std::string("\xff\xff\xff\x7f", 4));
    const std::string huge = dir.file("huge.exr");
    f = std::fopen(huge.c_str(), "wb");
    std::fwrite(exr.data(), 1, exr.size(), f);
    std::fclose(f);
    const RunResult exr_run = run_trellion({"render", huge, dir.file("huge_out.exr")});
    EXPECT_EQ(exr_run.status, 1) << exr_run.err;
    EXPECT_NE(exr_run.err.find("OpenEXR header is damaged"), std::string::npos) << exr_run.err;
    // Size fields that disagree with the value's own layout (the library reads a channel list to
    // its end and a box by its size, whatever the field says, and then the next attribute from
    // the wrong place).
    for (const char* attribute : {"chlist", "box2i"}) {
        std::string bytes = read_file(folder_->path() + "/half.exr");
        const size_t at = bytes.find(std::string(attribute) + '\0') + std::strlen(attribute) + 1;
        bytes[at] = char(bytes[at] - 1);
        const std::string path = dir.file(std::string("layout_") + attribute + ".exr");
        f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        const RunResult run_layout = run_trellion({"render", path, dir.file("layout_out.exr"), "-y"});
        EXPECT_EQ(run_layout.status, 1) << attribute << ": " << run_layout.err;
        EXPECT_NE(run_layout.err.find("OpenEXR header is damaged"), std::string::npos) << run_layout.err;
    }

    // Headers whose one chunk, a tile or the rows compressed together, would take gigabytes:
    // the library makes its buffers when the file opens, before the image's own size is seen.
    struct Chunk {
        const char* file;
        const char* name;
        const char* type;
        size_t offset;  // of the field patched, within the value
    };
    for (const Chunk& c : {Chunk{"tiledhalf.exr", "tiles", "tiledesc", 0},
             Chunk{"tiledhalf.exr", "tiles", "tiledesc", 4}, Chunk{"half.exr", "dataWindow", "box2i", 8}}) {
        std::string bytes = read_file(folder_->path() + "/" + c.file);
        const std::string attribute = std::string(c.name) + '\0' + c.type + '\0';
        const size_t at = bytes.find(attribute);
        ASSERT_NE(at, std::string::npos) << c.file;
        bytes.replace(at + attribute.size() + 4 + c.offset, 4, std::string("\x00\x00\x00\x40", 4));
        const std::string path = dir.file(std::string("chunk_") + c.file);
        f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        const RunResult chunk_run = run_trellion({"render", path, dir.file("chunk_out.exr"), "-y"});
        EXPECT_EQ(chunk_run.status, 1) << chunk_run.err;
        EXPECT_NE(chunk_run.err.find(path + ": its OpenEXR header asks for"), std::string::npos) << chunk_run.err;
    }
}

// The memory a read takes is bounded from the header: many channels count, not only pixels.
TEST_F(MatrixFiles, ReadMemoryIsBoundedByMaxPixels)
{
    const std::string path = folder_->path() + "/channels.exr";  // 21 x 13, 9 channels, 24 bytes a pixel: 6552
    TempDir dir;
    RunResult run = run_trellion({"render", path, dir.file("a.exr"), "--max-pixels", "20"});  // 320 bytes
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--max-pixels"), std::string::npos) << run.err;
    // Each pixel of the limit allows 16 bytes, so 273 is enough for the pixel count but not for
    // the 6552 bytes of nine channels.
    run = run_trellion({"render", path, dir.file("b.exr"), "--max-pixels", "273"});  // 21 x 13 pixels, but 4368 bytes
    EXPECT_EQ(run.status, 1) << run.err;
    // The smallest limit that passes: 409 would allow 6544 bytes, 8 too few.
    run = run_trellion({"render", path, dir.file("c.exr"), "--max-pixels", "410"});  // 6560 bytes
    EXPECT_EQ(run.status, 0) << run.err;
}

// A DPX header names its file: the output's own name, without the folders it was written
// into, so that the same command gives the same bytes wherever it runs.
TEST_F(MatrixFiles, DpxNamesItsOutputNotTheTemporaryFile)
{
    TempDir dir;
    const std::string in = folder_->path() + "/rgb10.dpx";
    for (const char* threads : {"1", "6"}) {
        const RunResult run =
            run_trellion({"render", in, dir.file(std::string("t") + threads + ".dpx"), "--threads", threads});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::string one = read_file(dir.file("t1.dpx"));
    EXPECT_EQ(std::string(one.c_str() + 36), "t1.dpx");
    std::string six = read_file(dir.file("t6.dpx"));
    EXPECT_EQ(std::string(six.c_str() + 36), "t6.dpx");
    six.replace(36, 100, one.substr(36, 100));
    EXPECT_TRUE(six == one) << "only the name may differ";
}

}  // namespace
