// The Python module: NumPy arrays and files through the look, with the command line's
// parameters, presets and errors. The interpreter's lock is let go while the look runs, so
// scripts render from several threads at once; each call has its own records and frames.
#include "python/array_look.h"
#include "python/file_render.h"
#include "python/look_args.h"
#include "python/plugin_place.h"
#include "python/stub.h"

#include "host/errors.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/options/sequence.h"
#include "host/log/notice.h"
#include "host/render/threads.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <map>
#include <string>

namespace py = pybind11;
using namespace trellion;
using namespace trellion::python;

namespace {

// Set by the module's init and read by the exception translator, which pybind11 takes as a plain
// function pointer, so it cannot capture the value. The pointer is borrowed: the heap-allocated
// py::exception that holds the reference is not deleted.
PyObject* g_render_error = nullptr;  // trellion.RenderError, made on import

// Splits a call's keywords in two: look_keywords skips the names this accepts and own_keywords
// skips the rest, so between them each keyword is handled exactly once.
bool is_reserved(const std::string& key)
{
    const auto& r = reserved_keywords();
    return std::find(r.begin(), r.end(), key) != r.end();
}

std::string text_of(const py::handle& v)
{
    return py::str(v).cast<std::string>();
}

std::string type_name(const py::handle& v)
{
    return py::str(py::type::of(v).attr("__name__")).cast<std::string>();
}

// A keyword's value as the command line would have it written.
std::string value_text(const std::string& keyword, const py::handle& v)
{
    // bool is tested first because Python's bool is a subclass of int and has __index__: without
    // this, True would be taken by the whole-number branch below.
    if (py::isinstance<py::bool_>(v))
        throw UsageError(keyword + ": takes a number or a choice, not " + py::str(v).cast<std::string>());
    if (py::isinstance<py::str>(v)) return v.cast<std::string>();
    // Whole numbers, NumPy's included, are taken before the __float__ test, which they would pass
    // too, so 3 becomes "3" and not "3.0".
    if (py::hasattr(v, "__index__"))
        return py::str(py::int_(py::reinterpret_borrow<py::object>(v))).cast<std::string>();
    // repr gives the shortest digits that read back as the same double, so 0.25 becomes "0.25" and
    // no precision is lost on the way through text.
    if (py::hasattr(v, "__float__"))
        return py::repr(py::float_(py::reinterpret_borrow<py::object>(v))).cast<std::string>();
    throw UsageError(keyword + ": takes a number or a choice's name, not a " + type_name(v));
}

// A path as text: str, bytes or os.PathLike.
std::string path_text(const char* what, const py::handle& v)
{
    // os.fspath gives back a str or bytes as it is and asks other objects for their __fspath__;
    // either result casts to std::string. For a number it raises TypeError, which becomes a
    // UsageError below.
    py::object fspath = py::module_::import("os").attr("fspath");
    py::object p;
    try {
        p = fspath(v);
    } catch (py::error_already_set&) {
        throw UsageError(std::string(what) + ": a path (str or os.PathLike), not a " + type_name(v));
    }
    const std::string path = p.cast<std::string>();
    // The file functions take C strings: a path with a NUL would name another file.
    if (path.find('\0') != std::string::npos) throw UsageError(std::string(what) + ": a path holds no NUL character");
    return path;
}

// The look's keywords (option name -> text) of kwargs; the others are left to the caller.
std::map<std::string, std::string> look_keywords(const Plugin& plugin, const py::kwargs& kwargs)
{
    std::map<std::string, std::string> given;
    for (const auto& item : kwargs) {
        const std::string key = item.first.cast<std::string>();
        if (is_reserved(key)) continue;
        // The right side of an assignment is evaluated first, so a value of the wrong type is
        // reported before an unknown name. None is refused here, unlike for the reserved keywords,
        // because value_text finds neither a number nor a text in it.
        given[option_for_keyword(plugin, key)] = value_text(key, item.second);
    }
    return given;
}

// kwargs' reserved keywords, each checked to be one the function takes.
std::map<std::string, py::object> own_keywords(
    const char* function, const py::kwargs& kwargs, const std::vector<std::string>& takes)
{
    std::map<std::string, py::object> own;
    for (const auto& item : kwargs) {
        const std::string key = item.first.cast<std::string>();
        if (!is_reserved(key)) continue;
        // A reserved name that belongs to another function, such as codec given to apply, raises
        // TypeError as Python does for an unexpected keyword.
        if (std::find(takes.begin(), takes.end(), key) == takes.end())
            throw py::type_error(std::string(function) + "() takes no keyword " + key);
        // None counts as not given, so threads=None leaves the default in place. The later
        // own.find() lookups therefore never meet a None.
        if (!item.second.is_none()) own[key] = py::reinterpret_borrow<py::object>(item.second);
    }
    return own;
}

// Reads an integer from lo to hi, both included. A float is refused even when it is whole (4.0),
// since it has no __index__. lo must be above the smallest long long, because lo - 1 stands for a
// value that does not fit.
long long whole_number(const std::string& key, const py::object& v, long long lo, long long hi)
{
    if (py::isinstance<py::bool_>(v) || !py::hasattr(v, "__index__"))
        throw UsageError(key + ": a whole number, not a " + type_name(v));
    long long n = 0;
    try {
        n = py::int_(v).cast<long long>();
    } catch (const py::cast_error&) {
        // The cast fails for an integer beyond long long. With lo = 1, threads=2**70 gives n = 0,
        // which the range check below refuses; the message still shows the number as the caller
        // wrote it, because it prints v and not n.
        n = lo - 1;
    }
    if (n < lo || n > hi)
        throw UsageError(
            key + ": " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + py::str(v).cast<std::string>());
    return n;
}

// Lets quality=90 stand for "90", as the options travel on as text. A float is refused, so a
// fractional rate has to be given as a string, such as fps="29.97".
std::string text_option(const std::string& key, const py::object& v)
{
    if (py::isinstance<py::str>(v)) return v.cast<std::string>();
    if (py::hasattr(v, "__index__") && !py::isinstance<py::bool_>(v)) return py::str(v).cast<std::string>();
    throw UsageError(key + ": a text, not a " + type_name(v));
}

bool flag(const std::string& key, const py::object& v)
{
    // Only Python's own True and False pass: 1, "yes" and NumPy's bool are refused.
    if (!py::isinstance<py::bool_>(v)) throw UsageError(key + ": True or False, not a " + type_name(v));
    return v.cast<bool>();
}

// The preset file a preset= means, found as --preset finds it: a file, or a shipped preset's name.
std::string preset_of(const std::map<std::string, py::object>& own)
{
    auto it = own.find("preset");
    // The empty string means no preset to resolve_look and render, which both test for it before
    // reading a file.
    return it == own.end() ? std::string() : find_preset(path_text("preset", it->second), shipped_presets());
}

// An array's samples as the look reads them; a UsageError for what it cannot take.
PixelArray pixel_array(const py::array& a, const char* what)
{
    const py::dtype dt = a.dtype();
    const char kind = dt.kind();
    if (kind == 'f')
        throw UsageError(std::string(what) + ": " + text_of(dt) +
            " samples are refused: the look takes uint8 or uint16 (16 bits: 0 to 65535)");
    // Of the kinds other than float, only 'u' passes, so bool and signed samples stop here, and so
    // does uint32 with its itemsize of 4.
    if (kind != 'u' || (dt.itemsize() != 1 && dt.itemsize() != 2))
        throw UsageError(
            std::string(what) + ": " + text_of(dt) + " samples are refused: the look takes uint8 or uint16");
    if (!dt.attr("isnative").cast<bool>())
        throw UsageError(std::string(what) + ": samples in the other byte order are refused (astype('=u2') converts)");
    if (a.ndim() == 2)
        throw UsageError(std::string(what) +
            ": a grey image (height, width) is refused: the look takes RGB or RGBA, "
            "shape (height, width, 3 or 4)");
    // Exactly three dimensions are needed before shape(2) and the three strides can be read below,
    // so this test must stay ahead of them.
    if (a.ndim() != 3)
        throw UsageError(std::string(what) + ": shape (height, width, 3 or 4) is needed, not " +
            std::to_string(a.ndim()) + " dimensions");
    if (a.shape(2) != 3 && a.shape(2) != 4)
        throw UsageError(std::string(what) + ": " + std::to_string(a.shape(2)) +
            " channels are refused: the look takes RGB or RGBA (3 or 4); grey and grey with alpha have no colour");
    PixelArray p;
    // The PixelArray borrows the array's memory and holds no reference, so the array must outlive
    // it. The const is dropped because one struct serves input and output alike; apply tests that
    // out is writeable before taking its view.
    p.data = static_cast<char*>(const_cast<void*>(a.data()));
    p.height = a.shape(0);
    p.width = a.shape(1);
    p.channels = a.shape(2);
    // Strides are copied with their sign. For image[::-1] the row stride is negative and data
    // points at the row that lies last in memory, so no copy is needed for flipped or sliced
    // arrays.
    for (int i = 0; i < 3; ++i) p.strides[i] = a.strides(i);
    p.bits = dt.itemsize() == 2 ? 16 : 8;
    return p;
}

ApplyOptions apply_options(const std::map<std::string, py::object>& own)
{
    // Every option not given keeps the default of ApplyOptions. As whole_number starts at 1 for
    // threads, the 0 that means every core is reached only by leaving threads out or passing None.
    ApplyOptions o;
    if (auto it = own.find("threads"); it != own.end()) o.threads = int(whole_number("threads", it->second, 1, 4096));
    if (auto it = own.find("downsample"); it != own.end())
        o.downsample = int(whole_number("downsample", it->second, 1, 64));
    // The lower bound of 1 keeps a negative number from wrapping to a huge one in the unsigned
    // cast, and the upper bound of 2^62 fits long long.
    if (auto it = own.find("max_pixels"); it != own.end())
        o.max_pixels = uint64_t(whole_number("max_pixels", it->second, 1, (1LL << 62)));
    if (auto it = own.find("layer"); it != own.end()) {
        py::object layer = it->second;
        // A str is a sequence too, so "abcd" would pass the length test; it is excluded by name.
        if (!py::isinstance<py::sequence>(layer) || py::isinstance<py::str>(layer) || py::len(layer) != 4)
            throw UsageError("layer: (width, height, x, y) of the layer the array is a tile of");
        py::sequence s = layer.cast<py::sequence>();
        // Setting tile makes the four numbers count. Each is checked here only against its own
        // range, not against the others or the array's size.
        o.tile = true;
        o.layer_width = whole_number("layer width", s[0], 1, INT32_MAX);
        o.layer_height = whole_number("layer height", s[1], 1, INT32_MAX);
        o.x = whole_number("layer x", s[2], 0, INT32_MAX);
        o.y = whole_number("layer y", s[3], 0, INT32_MAX);
    }
    return o;
}

py::array apply(const py::array& image, const py::kwargs& kwargs)
{
    const Plugin& plugin = loaded_plugin();
    // The reserved keywords are sorted out first, so a misplaced one is reported before any preset
    // is read or look value is checked.
    const auto own = own_keywords("apply", kwargs, {"out", "preset", "threads", "layer", "downsample", "max_pixels"});
    const std::vector<ParamValue> values = resolve_look(plugin, look_keywords(plugin, kwargs), preset_of(own));
    const ApplyOptions options = apply_options(own);
    const PixelArray in = pixel_array(image, "image");
    int64_t height = 0, width = 0;
    // Runs before the output is allocated, so an input or option it refuses costs no memory, and
    // its size is what a given out is measured against.
    result_size(plugin, in, options, height, width);

    py::array out;
    if (auto it = own.find("out"); it != own.end()) {
        if (!py::isinstance<py::array>(it->second))
            throw UsageError("out: a NumPy array, not a " + type_name(it->second));
        // The cast shares the caller's array and copies nothing, so the pixels land in the array
        // that was passed and the same object is returned.
        out = it->second.cast<py::array>();
        if (!out.writeable()) throw UsageError("out: the array is read-only");
    } else {
        // With no out, the new array takes the image's dtype and channel count, and only height
        // and width come from result_size: 1081 rows at downsample 4 give 271.
        out = py::array(image.dtype(), std::vector<py::ssize_t>{height, width, in.channels});
    }
    // The output goes through the same checks as the input, so a float or grey out is refused by
    // name before the sizes are compared.
    const PixelArray result = pixel_array(out, "out");
    if (result.height != height || result.width != width || result.channels != in.channels || result.bits != in.bits)
        throw UsageError("out: shape (" + std::to_string(height) + ", " + std::to_string(width) + ", " +
            std::to_string(in.channels) + ") of " + text_of(image.dtype()) + " is needed, not (" +
            std::to_string(result.height) + ", " + std::to_string(result.width) + ", " +
            std::to_string(result.channels) + ") of " + text_of(out.dtype()));
    {
        // Nothing in this block may touch a Python object. The braces end it before return, and
        // also when apply_look throws, so the lock is held again when out is handed back or the
        // exception is translated. The two PixelArrays stay valid because image and out are still
        // referenced.
        py::gil_scoped_release unlocked;
        apply_look(plugin, values, in, result, options);
    }
    return out;
}

void render(const py::object& input, const py::object& output, const py::kwargs& kwargs)
{
    const Plugin& plugin = loaded_plugin();
    // out and layer are absent here because they only make sense for arrays, so passing either
    // raises TypeError.
    const auto own = own_keywords("render", kwargs,
        {"preset", "threads", "downsample", "max_pixels", "frames", "bits", "overwrite", "skip_existing",
            "start_number", "part", "quality", "compression", "colorspace", "codec", "crf", "bitrate", "pix_fmt", "fps",
            "audio"});
    RenderOptions options;
    options.input = path_text("input", input);
    options.output = path_text("output", output);
    options.quiet = true;
    options.given = look_keywords(plugin, kwargs);
    const std::string preset = preset_of(own);
    // The look stays as texts in options.given, where the render command expects it, so the preset
    // is merged in here instead of being resolved to values by resolve_look.
    if (!preset.empty()) apply_preset(plugin.params, read_preset(preset), options.given);
    // Gives the empty string for an option that was not passed, which is also how the text options
    // below are left unset.
    const auto text = [&](const char* key) {
        auto it = own.find(key);
        return it == own.end() ? std::string() : text_option(key, it->second);
    };
    if (auto it = own.find("threads"); it != own.end())
        options.threads = int(whole_number("threads", it->second, 1, 4096));
    if (auto it = own.find("bits"); it != own.end()) {
        options.bits = int(whole_number("bits", it->second, 8, 16));
        // whole_number lets 8 to 16 through, so a value between them such as 10 is refused here,
        // while 32 already fails the range test.
        if (options.bits != 8 && options.bits != 16)
            throw UsageError("bits: 8 or 16, not " + std::to_string(options.bits));
    }
    if (auto it = own.find("downsample"); it != own.end())
        options.downsample = int(whole_number("downsample", it->second, 1, 64));
    if (auto it = own.find("max_pixels"); it != own.end())
        options.max_pixels = uint64_t(whole_number("max_pixels", it->second, 1, (1LL << 62)));
    if (auto it = own.find("start_number"); it != own.end())
        options.start_number = whole_number("start_number", it->second, 0, 999999999);
    if (auto it = own.find("overwrite"); it != own.end()) options.overwrite = flag("overwrite", it->second);
    if (auto it = own.find("skip_existing"); it != own.end()) options.skip_existing = flag("skip_existing", it->second);
    if (const std::string frames = text("frames"); !frames.empty()) options.frames = parse_frame_range(frames);
    options.part = text("part");
    options.images.quality = text("quality");
    options.images.compression = text("compression");
    options.images.colorspace = text("colorspace");
    video::VideoOptions video_options;
    video_options.codec = text("codec");
    video_options.crf = text("crf");
    video_options.bitrate = text("bitrate");
    video_options.pix_fmt = text("pix_fmt");
    video_options.fps = text("fps");
    if (auto it = own.find("audio"); it != own.end()) video_options.audio = path_text("audio", it->second);
    // Held to the end of the function, so all reading of Python objects must come before it. own
    // is declared earlier and is therefore destroyed later, after the lock is taken back, as
    // releasing its references requires.
    py::gil_scoped_release unlocked;
    // As --threads: the image and video libraries take the cap too, and a clip's encoder its count.
    set_thread_limit(options.threads);
    render_files(plugin, options, video_options);
}

py::object param_value(const ParamInfo& p, const ParamValue& v)
{
    // Choices are numbered from 1, so choice 1 is choices[0].
    if (p.type == FX_PARAM_POPUP) return py::str(p.choices[size_t(v.choice - 1)]);
    return py::float_(v.number);
}

py::float_ shortest(float value)
{
    // Goes through the text on purpose: Python parses "0.1" to the double 0.1, where a direct
    // conversion would widen the float's rounding error.
    return py::float_(py::float_(py::str(number_text(value))));
}

py::list params()
{
    const Plugin& plugin = loaded_plugin();
    py::list out;
    for (const auto& p : plugin.params) {
        py::dict d;
        d["keyword"] = keyword_name(p);
        d["option"] = "--" + option_name(p.name);
        d["name"] = p.name;
        d["kind"] = kind_text(p);
        // The two kinds of parameter carry different keys: a pop-up has no min or max, and only a
        // pop-up has choices and default_number, so a script should test kind or the key's
        // presence.
        if (p.type == FX_PARAM_POPUP) {
            py::list choices;
            for (const auto& c : p.choices) choices.append(c);
            d["choices"] = choices;
            d["default"] = default_text(p);
            d["default_number"] = p.popup_default;
        } else {
            // The table's single-precision numbers as the command line writes them (0.1, not
            // 0.10000000149011612); each reads back as the same parameter value.
            d["min"] = shortest(p.slider.valid_min);
            d["max"] = shortest(p.slider.valid_max);
            d["default"] = shortest(p.slider.dflt);
        }
        d["help"] = help_text(p);
        out.append(d);
    }
    return out;
}

py::dict load_preset(const py::object& path)
{
    const Plugin& plugin = loaded_plugin();
    const std::map<std::string, std::string> given =
        preset_options(plugin, find_preset(path_text("path", path), shipped_presets()));
    py::dict out;
    // Walks the parameter table and not the preset, so the dict is in the table's order and holds
    // only the parameters the preset sets. Its keys are keywords, so it can be passed on as
    // **look.
    for (const auto& p : plugin.params) {
        auto it = given.find(option_name(p.name));
        if (it == given.end()) continue;
        out[py::str(keyword_name(p))] = param_value(p, parse_param_value(p, it->second).value);
    }
    return out;
}

void save_preset_file(const py::object& path, const py::kwargs& kwargs)
{
    const Plugin& plugin = loaded_plugin();
    const auto own = own_keywords("save_preset", kwargs, {"preset", "overwrite"});
    // Gives a value for every parameter, so the saved file is complete even when the call names
    // one keyword; preset= serves as the base that the keywords change.
    const std::vector<ParamValue> values = resolve_look(plugin, look_keywords(plugin, kwargs), preset_of(own));
    bool overwrite = false;
    if (auto it = own.find("overwrite"); it != own.end()) overwrite = flag("overwrite", it->second);
    save_preset(path_text("path", path), preset_text(plugin.params, values), overwrite);
}

}  // namespace

PYBIND11_MODULE(_trellion, m)
{
    set_quiet(true);  // a script's standard error gets no progress bars or notices
    const Plugin* plugin = nullptr;
    try {
        plugin = &loaded_plugin();
    } catch (const std::exception& e) {
        // No translator is registered yet at this point, so the failure is turned into an
        // ImportError by hand, with its reason kept.
        throw py::import_error(std::string("trellion: ") + e.what());
    }
    // The names are checked twice: alone, then against the reserved keywords. A parameter sharing
    // a reserved name could never be set from a script, because look_keywords would skip it, so
    // the import stops instead.
    const std::string problem = option_names_problem(plugin->params, {});
    std::vector<std::string> reserved;
    for (const auto& k : reserved_keywords()) {
        std::string o = k;
        // Option names use hyphens, so the keywords are respelled before the comparison:
        // skip_existing becomes skip-existing.
        std::replace(o.begin(), o.end(), '_', '-');
        reserved.push_back(o);
    }
    const std::string clash = option_names_problem(plugin->params, reserved);
    if (!problem.empty() || !clash.empty())
        throw py::import_error("trellion: plug-in " + plugin->path + ": " + (problem.empty() ? clash : problem));

    m.doc() = module_doc();
    // Kept for the life of the process, as the module is: no destructor runs after Python's end.
    g_render_error = (new py::exception<Failure>(m, "RenderError", PyExc_RuntimeError))->ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // An exception that matches neither handler leaves the lambda again, and pybind11 then
            // offers it to its other translators, so TypeError and the standard exceptions keep
            // their usual mapping.
            if (p) std::rethrow_exception(p);
        } catch (const UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const Failure& e) {
            PyErr_SetString(g_render_error, e.what());
        }
    });
    const std::string look = look_doc(*plugin);
    // pybind11 keeps its own copy of the docstring, so the temporary string behind c_str() may end
    // with the statement.
    m.def("apply", &apply, py::arg("image"), (apply_doc() + look).c_str());
    m.def("render", &render, py::arg("input"), py::arg("output"), (render_doc() + look).c_str());
    m.def("params", &params, params_doc().c_str());
    m.def("load_preset", &load_preset, py::arg("path"), load_preset_doc().c_str());
    m.def("save_preset", &save_preset_file, py::arg("path"), (save_preset_doc() + look).c_str());
    m.attr("plugin_path") = plugin->path;
    m.attr("max_pixels") = py::int_(kDefaultMaxPixels);
}
