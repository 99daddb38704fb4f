/*
 * Loads an effect module, learns its registration and parameters, and sends it commands.
 * load_plugin checks the file, opens it, lets it register, then runs global set-up and parameter
 * set-up in that order; the Plugin it returns is what plugin_about and render_frame work on. Each
 * command gets fresh CommandRecords tied to a HostContext, through which the effect reaches the
 * host's suites. The module answers through callbacks, which store what they are told in a
 * collector passed as an opaque handle. Refusals are thrown as a Failure that names the module's
 * path.
 */
#include "host/module/plugin_host.h"

#include "host/errors.h"
#include "host/io/input_file.h"

#include "core/param_text.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace trellion {
namespace {

// The most bytes read from each registration text; a longer one is cut here.
constexpr size_t kRegistrationTextMax = 256;

Failure module_error(const std::string& path, const std::string& reason)
{
    return Failure("plug-in " + path + ": " + reason);
}

// The ELF machine this host runs on; 0 where it is not known here, and not checked.
constexpr unsigned kHostMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__i386__)
    EM_386;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__riscv)
    EM_RISCV;
#elif defined(__powerpc64__)
    EM_PPC64;
#elif defined(__s390x__)
    EM_S390;
#else
    0;
#endif

// Why the file cannot be a module for this host ("it is ..."), or "". dlopen maps a module's
// segments as its headers describe them, past the end of a file that was cut short as well,
// and the first touch of such a page ends the process with SIGBUS; so the headers are read
// first.
std::string module_file_problem(const std::string& path)
{
    // Asked before open, because opening a FIFO for reading would wait until someone writes to it.
    const std::string kind = not_regular_file(path);
    if (!kind.empty()) return "it is " + kind + ", not a regular file";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st { };
    ElfW(Ehdr) header{};
    // A file shorter than an ELF header gives a short read and is reported as having none. If
    // fstat fails, size below is 0, but the first test then ends the matter.
    const bool got_header = fstat(fd, &st) == 0 && pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string problem;
    // Written as a subtraction because offset + length from a damaged header could wrap round to a
    // small number. With size 100, offset 90 and length 20, the test is 20 <= 10, which fails.
    const auto inside = [&](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
    // Each test relies on those before it. The class in particular must match before the table
    // offsets are used, since the header was read in this host's own layout, which differs between
    // 32 and 64 bits.
    if (!got_header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        problem = "it is not a shared library (no ELF header)";
    } else if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
        problem = std::string("it is a ") + (header.e_ident[EI_CLASS] == ELFCLASS32 ? "32" : "64") +
            "-bit module; this host is " + std::to_string(sizeof(void*) * 8) + "-bit";
    } else if (header.e_type != ET_DYN) {
        problem = "it is an ELF file but not a shared object";
    } else if (kHostMachine != 0 && header.e_machine != kHostMachine) {
        problem = "it is built for another machine (ELF machine " + std::to_string(header.e_machine) +
            "; this host is " + std::to_string(kHostMachine) + ")";
    } else if (header.e_phentsize != sizeof(ElfW(Phdr)) ||
        !inside(header.e_phoff, uint64_t(header.e_phnum) * sizeof(ElfW(Phdr)))) {
        problem = "it is cut short or damaged: its program headers lie outside the file";
    } else {
        // The table is known to lie in the file with entries of the expected size, so entry i
        // starts at e_phoff + i * sizeof segment. In a file of 8192 bytes, a segment at 4096 with
        // 6000 bytes is refused as ending at byte 10096. A segment with no bytes in the file is
        // not checked, as nothing of it is read from there.
        for (unsigned i = 0; i < header.e_phnum && problem.empty(); ++i) {
            ElfW(Phdr) segment{};
            if (pread(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)) !=
                ssize_t(sizeof segment))
                problem = "its program headers cannot be read";
            else if (segment.p_filesz > 0 && !inside(segment.p_offset, segment.p_filesz))
                problem = "it is cut short: its segment " + std::to_string(i) + " ends at byte " +
                    std::to_string(segment.p_offset + segment.p_filesz) + ", past the file's " + std::to_string(size);
        }
        // Loading does not need the section headers, but linkers usually put them last, so they
        // show a cut that spares the segments. An offset of 0 means that there are none.
        if (problem.empty() && header.e_shoff != 0 &&
            !inside(header.e_shoff, uint64_t(header.e_shnum) * header.e_shentsize))
            problem = "it is cut short: its section headers end past the file's " + std::to_string(size) + " bytes";
    }
    // The branches above set problem instead of returning, so that the descriptor is closed here
    // in each case.
    close(fd);
    return problem;
}

// Copies a text from the module without reading more than max bytes, whether or not a terminator
// is there; null becomes an empty string.
std::string bounded(const char* text, size_t max)
{
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, max));
}

// What register_effect leaves for load_plugin to judge. load_plugin passes its address as the
// handle, so it need only live through the entry call.
struct RegisterCall {
    int calls = 0;
    Registration registration;
    bool texts_present = true;
};

FxErr register_effect(FxPluginHandle handle, const char* name, const char* match_name, const char* category,
    const char* entry_point, uint32_t kind, int32_t api_major, int32_t api_minor, int32_t reserved)
{
    auto* call = static_cast<RegisterCall*>(handle);
    if (call == nullptr) return FX_ERR_BAD_ARGUMENT;
    // Counted before the texts are looked at, so load_plugin can tell a registration without names
    // from none at all. A second call may overwrite the first one's data, because load_plugin
    // refuses any count above one.
    call->calls++;
    if (name == nullptr || match_name == nullptr || category == nullptr || entry_point == nullptr) {
        call->texts_present = false;
        return FX_ERR_BAD_ARGUMENT;
    }
    Registration& r = call->registration;
    r.name = bounded(name, kRegistrationTextMax);
    r.match_name = bounded(match_name, kRegistrationTextMax);
    r.category = bounded(category, kRegistrationTextMax);
    r.entry_point = bounded(entry_point, kRegistrationTextMax);
    r.kind = kind;
    r.api_major = api_major;
    r.api_minor = api_minor;
    r.reserved = reserved;
    return FX_ERR_NONE;
}

// Filled by add_param during parameter set-up, in the order of the calls.
struct ParamCollector {
    std::vector<ParamInfo> params;
    std::string problem;  // the first definition the host could not take
};

FxErr add_param(FxEffectRef effect, int32_t index, const FxParamDef* def)
{
    auto* collector = static_cast<ParamCollector*>(effect);
    if (collector == nullptr || def == nullptr) return FX_ERR_BAD_ARGUMENT;
    // Only -1, which appends, is taken: the order of the calls is then the order of
    // Plugin::params, by which render_frame later fills its list. The reason is kept in the
    // collector, so loading fails even if the effect ignores the returned code.
    if (index != -1) {
        collector->problem = "a parameter was added at index " + std::to_string(index) + ", not appended";
        return FX_ERR_BAD_ARGUMENT;
    }
    ParamInfo p;
    p.id = def->id;
    p.type = def->type;
    // Texts are copied, so ParamInfo does not depend on the definition after this call returns.
    p.name = bounded(def->name, FX_PARAM_NAME_SIZE);
    if (def->type == FX_PARAM_FLOAT_SLIDER) {
        p.slider = def->u.slider;
    } else if (def->type == FX_PARAM_POPUP) {
        p.popup_default = def->u.popup.dflt;
        // The choices text stays the plug-in's; a generous bound keeps a missing terminator harmless.
        if (def->u.popup.choices != nullptr) p.choices = splitChoices(bounded(def->u.popup.choices, 64 * 1024));
    } else {
        collector->problem =
            "parameter \"" + p.name + "\" has type " + std::to_string(def->type) + ", which this host does not offer";
        return FX_ERR_BAD_ARGUMENT;
    }
    collector->params.push_back(std::move(p));
    return FX_ERR_NONE;
}

// Writes at most FX_PARAM_NAME_SIZE bytes, terminator included, and cuts a longer source; the
// destination must have room for that many.
FxErr ansi_copy(char* destination, const char* source)
{
    if (destination == nullptr || source == nullptr) return FX_ERR_BAD_ARGUMENT;
    size_t n = strnlen(source, FX_PARAM_NAME_SIZE - 1);
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    return FX_ERR_NONE;
}

const FxInteractCallbacks kInteract = {add_param};
const FxUtilCallbacks kUtils = {ansi_copy};

// The records common to every command.
struct CommandRecords {
    // Only a reference: the context must outlive the records.
    HostContext& context;
    SPBasicSuite basic;
    FxInput in{};
    FxOutput out{};

    explicit CommandRecords(HostContext& c) : context(c), basic(make_basic_suite(c))
    {
        in.interact = &kInteract;
        in.utils = &kUtils;
        in.downsample_x = {1, 1};
        in.downsample_y = {1, 1};
        // Points into this same object, so a copied or moved CommandRecords would still refer to
        // the old one. Build it where it is used.
        in.basic = &basic;
        in.host_private = &context;
        // The effect asks for the rows suite only when told the broker has it.
        in.host_offers = c.offer_rows ? FX_HOST_OFFERS_ROWS : 0u;
    }
};

// Checks what a definition must hold for the host to offer it as an option.
std::string definition_problem(const ParamInfo& p)
{
    const std::string who = "parameter \"" + p.name + "\"";
    if (p.name.empty()) return "a parameter has no name";
    if (p.type == FX_PARAM_FLOAT_SLIDER) {
        const FxFloatSliderDef& s = p.slider;
        // The comparisons are negated so that NaN is refused too: any comparison with NaN is
        // false. Infinite bounds pass, and are shown as null in the JSON.
        if (!(s.valid_min <= s.valid_max)) return who + " has an empty or invalid range";
        if (!(s.dflt >= s.valid_min && s.dflt <= s.valid_max)) return who + " has a default outside its range";
    } else {
        // 32767 is the largest count that fits the int16_t in which render_frame passes it on.
        if (p.choices.empty() || p.choices.size() > 32767) return who + " has no choices";
        for (const auto& c : p.choices)
            if (c.empty()) return who + " has an empty choice";
        if (p.popup_default < 1 || p.popup_default > static_cast<int32_t>(p.choices.size()))
            return who + " has a default outside its choices";
    }
    return {};
}

}  // namespace

// effect_main points into the module, so it must not be called once the Plugin is gone. This also
// closes the module when load_plugin throws after opening it.
Plugin::~Plugin()
{
    if (module != nullptr) dlclose(module);
}

std::string program_folder()
{
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the string is built from the length it returns. For
    // /opt/bin/trellion the result is /opt/bin; if the link cannot be read, the current folder
    // stands in.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// A module next to the program wins over the installed one. Only existence is tested here;
// load_plugin judges whether the file is usable.
std::string default_plugin_path()
{
    const std::string folder = program_folder();
    const std::string beside = folder + "/Trellion.so";
    if (access(beside.c_str(), F_OK) == 0) return beside;
    const std::string installed = folder + "/../lib/trellion/Trellion.so";
    if (access(installed.c_str(), F_OK) == 0) return installed;
    return beside;  // named in the error when neither is there
}

// The option comes first, then the environment, then the default places; an empty option or
// variable counts as not given.
std::string choose_plugin_path(const std::string& option)
{
    if (!option.empty()) return option;
    const char* env = std::getenv("TRELLION_PLUGIN");
    if (env != nullptr && *env != '\0') return env;
    return default_plugin_path();
}

std::unique_ptr<Plugin> load_plugin(const std::string& path)
{
    auto plugin = std::make_unique<Plugin>();
    plugin->path = path;
    // dlopen searches the library path for a bare name; a file name given by the user is a file.
    std::string open_name = path.find('/') == std::string::npos ? "./" + path : path;
    if (access(open_name.c_str(), F_OK) != 0)
        throw module_error(path, std::string("cannot be loaded: ") + std::strerror(errno));
    const std::string problem = module_file_problem(open_name);
    if (!problem.empty()) throw module_error(path, "cannot be loaded: " + problem);
    // Clears an earlier error, so that the text read after a failed dlopen belongs to it.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a render;
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    plugin->module = dlopen(open_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin->module == nullptr) {
        const char* why = dlerror();
        throw module_error(path, std::string("cannot be loaded: ") + (why ? why : "unknown reason"));
    }
    auto entry = reinterpret_cast<FxPluginDataEntryFn>(dlsym(plugin->module, "PluginDataEntryFunction"));
    if (entry == nullptr) throw module_error(path, "lacks the entry point PluginDataEntryFunction");

    RegisterCall call;
    HostContext context;
    SPBasicSuite basic = make_basic_suite(context);
    FxErr err = entry(&call, register_effect, &basic, "trellion");
    // What the callback saw is judged before the returned code, since it gives a more exact reason
    // than a number.
    if (call.calls == 0) throw module_error(path, "did not register an effect");
    if (!call.texts_present) throw module_error(path, "registered without its names");
    if (call.calls > 1) throw module_error(path, "registered more than once");
    if (err != FX_ERR_NONE) throw module_error(path, "registration failed with code " + std::to_string(err));
    const Registration& r = call.registration;
    if (r.kind != FX_KIND_EFFECT) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", r.kind);
        throw module_error(path, std::string("reports kind ") + hex + ", not an effect");
    }
    // The major version must be equal, the minor at most the host's: a host at 3.2 would take 3.1
    // but refuse 3.3 and 2.2.
    if (r.api_major != FX_API_MAJOR || r.api_minor > FX_API_MINOR)
        throw module_error(path,
            "is written against interface version " + std::to_string(r.api_major) + "." + std::to_string(r.api_minor) +
                "; this host offers " + std::to_string(FX_API_MAJOR) + "." + std::to_string(FX_API_MINOR));
    plugin->registration = r;
    if (r.entry_point.empty()) throw module_error(path, "names no command entry point");
    // The module names its command function itself, so this lookup has to wait until the
    // registration has been accepted.
    plugin->effect_main = reinterpret_cast<FxEffectMainFn>(dlsym(plugin->module, r.entry_point.c_str()));
    if (plugin->effect_main == nullptr) throw module_error(path, "lacks the entry point " + r.entry_point);

    {
        CommandRecords rec(context);
        err = plugin->effect_main(FX_CMD_GLOBAL_SETUP, &rec.in, &rec.out, nullptr, nullptr, nullptr);
        if (err != FX_ERR_NONE) throw module_error(path, "global set-up failed with code " + std::to_string(err));
        plugin->version = rec.out.version;
        plugin->out_flags = rec.out.out_flags;
    }
    {
        CommandRecords rec(context);
        ParamCollector collector;
        // Gives add_param the collector to write to; without it the callback would find null and
        // refuse every definition.
        rec.in.effect_ref = &collector;
        err = plugin->effect_main(FX_CMD_PARAMS_SETUP, &rec.in, &rec.out, nullptr, nullptr, nullptr);
        if (!collector.problem.empty()) throw module_error(path, collector.problem);
        if (err != FX_ERR_NONE) throw module_error(path, "parameter set-up failed with code " + std::to_string(err));
        const size_t count = collector.params.size();
        // The count includes the input layer, so an effect with 10 parameters must report 11.
        // Testing for less than 1 first keeps a negative count from becoming a huge size_t.
        if (rec.out.num_params < 1 || static_cast<size_t>(rec.out.num_params) != count + 1)
            throw module_error(path,
                "reports " + std::to_string(rec.out.num_params) + " parameters but defined " + std::to_string(count) +
                    " and the input layer");
        for (const auto& p : collector.params) {
            std::string problem = definition_problem(p);
            if (!problem.empty()) throw module_error(path, "cannot be loaded: " + problem);
        }
        plugin->params = std::move(collector.params);
    }
    return plugin;
}

std::string plugin_about(const Plugin& plugin)
{
    HostContext context;
    CommandRecords rec(context);
    FxErr err = plugin.effect_main(FX_CMD_ABOUT, &rec.in, &rec.out, nullptr, nullptr, nullptr);
    if (err != FX_ERR_NONE) throw module_error(plugin.path, "About failed with code " + std::to_string(err));
    std::string text = bounded(rec.out.message, FX_MESSAGE_SIZE);
    // Turns every line end into a single newline: "a\r\nb\rc" becomes "a\nb\nc". Erasing the \r of
    // a pair moves its \n to position i, where it stays.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                text.erase(i, 1);
            else
                text[i] = '\n';
        }
    }
    return text;
}

std::string version_text(uint32_t version)
{
    // Major lies from bit 19 up, minor in bits 15 to 18, bug in 11 to 14 and build in 0 to 8; bits
    // 9 and 10 are not shown. For example 595972 = 524288 + 65536 + 6144 + 4 reads "1.2.3 (build
    // 4)", and a bug number of 0 is left out.
    unsigned major = version >> 19, minor = (version >> 15) & 0xF, bug = (version >> 11) & 0xF, build = version & 0x1FF;
    std::string s = std::to_string(major) + "." + std::to_string(minor);
    if (bug != 0) s += "." + std::to_string(bug);
    return s + " (build " + std::to_string(build) + ")";
}

// Sets only the field that belongs to the type; the other keeps its initial value and is not read
// for this parameter.
ParamValue default_value(const ParamInfo& param)
{
    ParamValue v;
    if (param.type == FX_PARAM_FLOAT_SLIDER)
        v.number = param.slider.dflt;
    else
        v.choice = param.popup_default;
    return v;
}

std::vector<ParamValue> default_values(const Plugin& plugin)
{
    std::vector<ParamValue> values;
    for (const auto& p : plugin.params) values.push_back(default_value(p));
    return values;
}

void render_frame(const Plugin& plugin, const std::vector<ParamValue>& values, FxWorld& src, FxWorld& dst,
    HostContext& context, const RenderView& view)
{
    // Values are matched to parameters by index alone, so a list of another length would give
    // wrong values or run past its end.
    if (values.size() != plugin.params.size()) throw Failure("internal error: parameter values do not match");
    CommandRecords rec(context);
    // Sizes of 0 or less in the view mean that the source is the whole layer; likewise a
    // downsample of 0 or less becomes 1/1.
    rec.in.width = view.layer_width > 0 ? view.layer_width : src.width;
    rec.in.height = view.layer_height > 0 ? view.layer_height : src.height;
    rec.in.downsample_x = rec.in.downsample_y = FxRational{1, view.downsample > 0 ? view.downsample : 1};
    // Written into the caller's context, where the iteration suites find it, so renders running at
    // once need a context each.
    context.origin_x = view.origin_x;
    context.origin_y = view.origin_y;

    // Slot 0 is the input layer and parameter i sits at i + 1, which agrees with the count checked
    // in load_plugin.
    std::vector<FxParamDef> defs(plugin.params.size() + 1);
    std::vector<FxParamDef*> list(defs.size());
    defs[0].type = FX_PARAM_LAYER;
    defs[0].u.layer = src;
    for (size_t i = 0; i < plugin.params.size(); ++i) {
        const ParamInfo& p = plugin.params[i];
        FxParamDef& d = defs[i + 1];
        d.id = p.id;
        d.type = p.type;
        // The stored name may fill all FX_PARAM_NAME_SIZE bytes, leaving no room for its
        // terminator; the next line makes sure there is one.
        std::memcpy(d.name, p.name.c_str(), std::min(p.name.size() + 1, size_t(FX_PARAM_NAME_SIZE)));
        d.name[FX_PARAM_NAME_SIZE - 1] = '\0';
        if (p.type == FX_PARAM_FLOAT_SLIDER) {
            d.u.slider = p.slider;
            d.u.slider.value = values[i].number;
        } else {
            d.u.popup.value = values[i].choice;
            // The casts lose nothing, because definition_problem has limited the number of choices
            // and kept the default among them.
            d.u.popup.num_choices = static_cast<int16_t>(p.choices.size());
            d.u.popup.dflt = static_cast<int16_t>(p.popup_default);
        }
    }
    // The addresses stay valid only while defs keeps its size, so nothing may be added to it from
    // here on.
    for (size_t i = 0; i < defs.size(); ++i) list[i] = &defs[i];

    // Tells the effect which part of the output is wanted: the view's area or, without one, the
    // whole of dst.
    dst.extent_hint = view.area ? *view.area : FxRect{0, 0, dst.width, dst.height};
    FxErr err = plugin.effect_main(FX_CMD_RENDER, &rec.in, &rec.out, list.data(), &dst, nullptr);
    // Counts as an interruption only if the host's own stop flag is set; the same code without it
    // is reported as a failed render.
    if (err == FX_ERR_INTERRUPTED && context.stop != nullptr && context.stop->load()) throw Interrupted();
    if (err != FX_ERR_NONE) throw module_error(plugin.path, "render failed with code " + std::to_string(err));
}

}  // namespace trellion
