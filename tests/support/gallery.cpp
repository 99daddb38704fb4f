/*
 * Runs the trellion binary in a child process, and makes, reads and cuts up the images that tests
 * compare. A run captures the child's output in files of its own scratch folder, so nothing it
 * prints lands in a folder the test inspects. Images pass through OpenImageIO with unassociated
 * alpha and are held as 16-bit integers whatever the depth of the file. Failed forks and failed
 * image reads or writes surface as exceptions, while the text helpers report nothing.
 */
#include "tests/support/gallery.h"

#include "host/io/image_io.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <ftw.h>

namespace gallery {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the folder's final name over the six X's, so it needs this writable string.
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/trellion-gallery-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits a folder's contents before the folder itself, because remove fails on a
    // folder that isn't empty. FTW_PHYS keeps the walk from following symbolic links, so a link is
    // removed and its target stays.
    nftw(dir_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> ScratchDir::files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives names in no fixed order, so tests could not compare the list without this.
    std::sort(names.begin(), names.end());
    return names;
}

RunResult trellion(const std::vector<std::string>& args) {
    // Must outlive the two reads at the end: its destructor deletes the captured files.
    ScratchDir logs;
    const std::string out = logs.path("out"), err = logs.path("err");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // execv wants pointers to non-const char but leaves the strings alone, hence the casts. By
        // convention the first entry is the program itself, and a null pointer ends the list.
        std::vector<char*> argv{const_cast<char*>(TRELLION_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TRELLION_BINARY, argv.data());
        // Reached only when execv fails. _exit ends the child without running the exit handlers or
        // flushing the buffers copied from the test process; 127 is also what shells return for a
        // command they can't find.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    // A child killed by signal 11 gives 139, as a shell would report it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
}

FileImage read_file_image(const std::string& path) {
    OIIO::ImageSpec config;
    // Without this, OpenImageIO multiplies colour by alpha when it reads formats such as PNG, and
    // the samples would differ from the stored ones.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    const OIIO::ImageSpec& shape = in->spec();
    FileImage image;
    image.width = shape.width;
    image.height = shape.height;
    image.channels = shape.nchannels;
    // The size is in bytes per sample: 1 means 8 bits, and wider types are read as 16.
    image.bits = shape.format.size() == 1 ? 8 : 16;
    image.samples.resize(static_cast<std::size_t>(shape.width) * shape.height * shape.nchannels);
    if (image.bits == 8) {
        std::vector<uint8_t> bytes(image.samples.size());
        if (!in->read_image(0, 0, 0, shape.nchannels, OIIO::TypeDesc::UINT8, bytes.data()))
            throw std::runtime_error("cannot read " + path);
        // Widens without scaling: a stored 200 stays 200 and does not become 51400.
        std::copy(bytes.begin(), bytes.end(), image.samples.begin());
    } else if (!in->read_image(0, 0, 0, shape.nchannels, OIIO::TypeDesc::UINT16, image.samples.data())) {
        throw std::runtime_error("cannot read " + path);
    }
    return image;
}

void write_test_image(const std::string& path, int width, int height, int channels, int bits) {
    const int top = bits == 16 ? 65535 : 255;
    std::vector<uint16_t> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // u and v run from 0 to 1 across the picture. The max keeps a picture one pixel
                // wide or high from dividing by zero.
                const double u = double(x) / std::max(1, width - 1), v = double(y) / std::max(1, height - 1);
                double value;
                // Alpha stays between 0.35 and 1, so no pixel is fully transparent.
                if (c == 3)
                    value = 0.35 + 0.65 * std::fabs(std::sin(3.0 * u + 2.0 * v));
                else
                    value = 0.5 + 0.5 * std::sin(5.0 * u * (c + 1) + 3.0 * v - c + 7.0 * u * v);
                samples.push_back(static_cast<uint16_t>(std::lround(value * top)));
            }
    OIIO::ImageSpec shape(width, height, channels, bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    if (channels == 4) shape.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, shape)) throw std::runtime_error("cannot write " + path);
    bool ok;
    if (bits == 8) {
        std::vector<uint8_t> bytes(samples.begin(), samples.end());
        ok = out->write_image(OIIO::TypeDesc::UINT8, bytes.data());
    } else {
        ok = out->write_image(OIIO::TypeDesc::UINT16, samples.data());
    }
    // Some formats finish writing only on close, so a full disk may show up here first.
    if (!ok || !out->close()) throw std::runtime_error("cannot write " + path);
}

// The region must lie inside the image, since at checks no bounds. A 2x3 region of three channels
// gives 18 samples, in the image's own order.
std::vector<uint16_t> region(const FileImage& image, int x, int y, int w, int h) {
    std::vector<uint16_t> samples;
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column)
            for (int c = 0; c < image.channels; ++c) samples.push_back(image.at(column, row, c));
    return samples;
}

void write_frame(const std::string& path, const trellion::Frame& frame) {
    write_text(path, "");   // the writer fills a file that exists, as trellion's temporaries do
    trellion::write_image(path, path, frame);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the file is complete on return;
    // earlier contents are replaced.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace gallery
