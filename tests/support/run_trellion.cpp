/*
 * Starts the trellion binary under a controlled environment, and supplies the folders, pixels and
 * file access that end-to-end tests need around it. run_trellion drops any inherited
 * TRELLION_PLUGIN, so the setting of the shell that starts the tests has no effect, then waits for
 * the child and returns its status and output. TempDir owns a folder for as long as the object
 * lives, and run_trellion uses one for its captures. The image functions convert between files and
 * Image by way of OpenImageIO, picking the buffer type from the sample type so that integers keep
 * their stored values.
 */
#include "tests/support/run_trellion.h"

#include <OpenImageIO/imageio.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace trellion_test {

namespace OIIO = OIIO_NAMESPACE;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string and
// no error.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

RunResult run_trellion(const std::vector<std::string>& args, const std::string& plugin_env)
{
    TempDir capture;
    // Files take any amount of output, whereas a child writing to a pipe could block once it
    // filled, as nothing reads until the child has ended.
    const std::string out_path = capture.file("out"), err_path = capture.file("err");
    std::vector<std::string> env;
    // The 16 characters compared include the equals sign, so a variable whose name merely starts
    // with TRELLION_PLUGIN is kept.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TRELLION_PLUGIN=", 16) != 0) env.emplace_back(*e);
    if (!plugin_env.empty()) env.push_back("TRELLION_PLUGIN=" + plugin_env);

    std::vector<std::string> argv_s = {TRELLION_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These hold pointers into argv_s and env, so both lists must be complete before this point:
    // adding a string later could move the others and leave the pointers dangling.
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child sees end of input at once and can't wait on the terminal of whoever runs the
    // tests.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // Returns an error number itself and doesn't set errno. The path is used as given, without a
    // search of PATH.
    int rc = posix_spawn(&pid, TRELLION_EXE, &actions, nullptr, argv.data(), envp.data());
    // Comes before the error test so that the actions are released on both ways out.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " TRELLION_EXE);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult run;
    // Exit code 3 gives 3, while death by signal 6 gives 134.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The text is copied into the result here, before capture's destructor removes the files.
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // The trailing X's are required by mkdtemp, which replaces them in this buffer with characters
    // that make the name unused.
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/trellion-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::string command = "rm -rf '" + path_ + "'";
    // A failed removal is passed over: an exception leaving a destructor would end the whole test
    // program.
    if (std::system(command.c_str()) != 0) {
    }
}

std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    // A folder that can't be opened looks the same to the caller as an empty one.
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    // Directory order depends on the file system; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Only the three narrower names are tested for; anything else means float.
OIIO::TypeDesc type_of(const std::string& t)
{
    if (t == "uint8") return OIIO::TypeDesc::UINT8;
    if (t == "uint16") return OIIO::TypeDesc::UINT16;
    if (t == "half") return OIIO::TypeDesc::HALF;
    return OIIO::TypeDesc::FLOAT;
}

// Types outside the four names also come back as "float", which decides how read_test_image reads
// them.
std::string name_of(OIIO::TypeDesc t)
{
    if (t == OIIO::TypeDesc::UINT8) return "uint8";
    if (t == OIIO::TypeDesc::UINT16) return "uint16";
    if (t == OIIO::TypeDesc::HALF) return "half";
    return "float";
}

}  // namespace

void write_test_image(const std::string& path, const Image& image,
                      const std::vector<std::pair<std::string, std::string>>& metadata)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error("no writer for " + path);
    OIIO::ImageSpec spec(image.width, image.height, image.channels, type_of(image.type));
    if (image.channels == 2 || image.channels == 4) {
        // With two channels alpha is at index 1 and with four at index 3; other counts are written
        // without alpha.
        spec.alpha_channel = image.channels - 1;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    // Attributes join the spec ahead of open, since the writer builds the file's header from it
    // there.
    for (const auto& [name, value] : metadata) spec.attribute(name, value);
    if (image.channels == 2) spec.channelnames = {"Y", "A"};
    if (image.channels == 1) spec.channelnames = {"Y"};
    // Used for half as well as float files; the type in the spec decides what is stored.
    std::vector<float> f(image.samples.begin(), image.samples.end());
    if (!out->open(path, spec)) throw std::runtime_error(out->geterror());
    // Integers go as their own type, floats as floats, so nothing is scaled on the way.
    bool ok;
    if (image.type == "uint8") {
        // The samples are doubles holding whole numbers, so the conversion is exact as long as
        // they lie within 0 to 255.
        std::vector<uint8_t> b(image.samples.begin(), image.samples.end());
        ok = out->write_image(OIIO::TypeDesc::UINT8, b.data());
    } else if (image.type == "uint16") {
        std::vector<uint16_t> b(image.samples.begin(), image.samples.end());
        ok = out->write_image(OIIO::TypeDesc::UINT16, b.data());
    } else {
        ok = out->write_image(OIIO::TypeDesc::FLOAT, f.data());
    }
    // The last pixels may be written by close, so its result counts as much as that of
    // write_image.
    if (!ok || !out->close()) throw std::runtime_error(out->geterror());
}

Image read_test_image(const std::string& path)
{
    OIIO::ImageSpec config;
    // Has to be given at open: it stops the reader from multiplying colour by alpha, which would
    // lose the stored values wherever alpha is below full.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
    const OIIO::ImageSpec& spec = in->spec();
    Image image;
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.nchannels;
    image.type = name_of(spec.format);
    // The cast comes first so that the multiplication is done in size_t and not in int.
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
        image.samples.assign(b.begin(), b.end());
    }
    return image;
}

std::string read_metadata(const std::string& path, const std::string& name)
{
    // An unreadable file is not told apart from a missing attribute.
    auto in = OIIO::ImageInput::open(path);
    if (!in) return "";
    return in->spec().get_string_attribute(name);
}

Image make_image(int width, int height, int channels, const std::string& type, uint32_t seed)
{
    Image image{width, height, channels, type, {}};
    // The same seed gives the same sequence with any standard library, so expected results can
    // rely on it.
    std::mt19937 random(seed);
    const size_t n = size_t(width) * height * channels;
    image.samples.resize(n);
    // One draw per sample, alpha included. Floats step by 0.0005 from -0.1 to 1.0995: a remainder
    // of 1200 gives 0.5. They are rounded to float before being stored as doubles, so a float file
    // can return the same number.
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

}  // namespace trellion_test
