#include "python/stub.h"

#include "host/module/params.h"
#include "python/look_args.h"

namespace trellion::python {
namespace {

// A text as a Python string literal (the table's names are plain, but quotes and backslashes
// must not break the stub).
std::string py_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

// A float as Python reads it back: the shortest text, with a point.
std::string py_float(float value)
{
    std::string t = number_text(value);
    if (t.find_first_of(".e") == std::string::npos && t.find("inf") == std::string::npos &&
        t.find("nan") == std::string::npos)
        t += ".0";
    return t;
}

std::string keyword_type(const ParamInfo& p)
{
    if (p.type != FX_PARAM_POPUP) return "Union[float, str] = " + py_float(p.slider.dflt);
    std::string choices;
    for (size_t i = 0; i < p.choices.size(); ++i) choices += (i ? ", " : "") + py_string(p.choices[i]);
    return "Union[Literal[" + choices + "], str, int] = " + py_string(default_text(p));
}

std::string look_keywords(const Plugin& plugin)
{
    std::string out;
    for (const auto& p : plugin.params) out += "    " + keyword_name(p) + ": " + keyword_type(p) + ",\n";
    return out;
}

std::string docstring(const std::string& text)
{
    std::string body;
    for (char c : text) {
        if (c == '\\') body += '\\';
        body += c;
    }
    return "    \"\"\"" + body + "\"\"\"\n";
}

}  // namespace

std::string module_doc()
{
    return "The Trellion look for pipeline scripts: NumPy arrays and image files through the same plug-in,\n"
           "parameters, presets and bytes as `trellion render`.";
}

std::string apply_doc()
{
    return "apply(image, *, out=None, preset=None, threads=None, layer=None, downsample=1, max_pixels=100000000, "
           "**look)\n\n"
           "The look on a NumPy array of shape (height, width, 3 or 4), uint8 or uint16, at any strides.\n"
           "16-bit samples are taken as a 16-bit image file's are (0 to 65535) and come back as `trellion render`\n"
           "writes them; alpha goes through as the command line's does. Float, grey and 2-channel arrays are\n"
           "refused (ValueError). Returns a new C-contiguous array, or out (same shape and dtype, writable).\n"
           "preset: a shipped preset's name (toy-camera), as --preset takes it, or a preset file; the keywords\n"
           "win over its lines. threads: the look's threads (None: every core).\n"
           "layer: (width, height, x, y) when the array is a tile of a larger layer, so the look keeps the whole\n"
           "frame's geometry. downsample: N renders at 1/N as --downsample does (the result is ceil(size / N)).\n"
           "The interpreter's lock is released while the look runs.\n";
}

std::string render_doc()
{
    return "render(input, output, *, frames=None, bits=None, overwrite=False, skip_existing=False, start_number=None,\n"
           "       threads=None, max_pixels=100000000, part=None, quality=None, compression=None, colorspace=None,\n"
           "       downsample=1, codec=None, crf=None, bitrate=None, pix_fmt=None, fps=None, audio=None,\n"
           "       preset=None, **look)\n\n"
           "Renders files as `trellion render INPUT OUTPUT` does, each keyword its --option (frames='1001-1100').\n"
           "A mistake in what was asked raises ValueError (the command line's exit status 2), a failure while\n"
           "doing it RenderError (status 1). threads caps the image and video libraries too, as --threads does.\n"
           "preset: a shipped preset's name or a preset file, as for apply().\n";
}

std::string params_doc()
{
    return "The look's parameters, from the plug-in's table: one dict each with keyword, option, name, kind,\n"
           "min, max and default (a slider) or choices, default and default_number (a pop-up), and help.";
}

std::string load_preset_doc()
{
    return "The options of a preset (a shipped preset's name or a file), checked as the command line checks\n"
           "them, as keywords for apply() and render(): a slider's value as a float, a pop-up's as its choice.";
}

std::string save_preset_doc()
{
    return "save_preset(path, *, overwrite=False, preset=None, **look)\n\n"
           "Writes the look's every value to a preset file, as --save-preset does; an existing file is\n"
           "replaced only with overwrite=True.\n";
}

std::string look_doc(const Plugin& plugin)
{
    std::string doc = "\nThe look's keywords (the command line's options, with _ for -):\n";
    for (const auto& p : plugin.params) doc += "    " + keyword_name(p) + " -- " + help_text(p) + "\n";
    return doc;
}

std::string stub_text(const Plugin& plugin)
{
    const std::string look = look_keywords(plugin);
    const std::string look_help = look_doc(plugin);
    std::string s;
    s += "# Made by the build from the plug-in's parameter table; do not edit.\n";
    s += docstring(module_doc()).substr(4);
    s += "from os import PathLike\n"
         "from typing import Any, Dict, List, Literal, Optional, Tuple, Union\n\n"
         "import numpy as np\n"
         "import numpy.typing as npt\n\n"
         "_Path = Union[str, bytes, PathLike]\n"
         "_Image = npt.NDArray[Union[np.uint8, np.uint16]]\n\n"
         "plugin_path: str\n"
         "max_pixels: int\n\n"
         "class RenderError(RuntimeError): ...\n\n";
    s += "def apply(\n    image: _Image,\n    *,\n    out: Optional[_Image] = None,\n    preset: Optional[_Path] = "
         "None,\n"
         "    threads: Optional[int] = None,\n    layer: Optional[Tuple[int, int, int, int]] = None,\n"
         "    downsample: int = 1,\n    max_pixels: int = 100000000,\n" +
        look + ") -> _Image:\n" + docstring(apply_doc() + look_help) + "\n";
    s += "def render(\n    input: _Path,\n    output: _Path,\n    *,\n    frames: Optional[str] = None,\n"
         "    bits: Optional[int] = None,\n    overwrite: bool = False,\n    skip_existing: bool = False,\n"
         "    start_number: Optional[int] = None,\n    threads: Optional[int] = None,\n"
         "    max_pixels: int = 100000000,\n    part: Optional[str] = None,\n"
         "    quality: Union[int, str, None] = None,\n    compression: Optional[str] = None,\n"
         "    colorspace: Optional[str] = None,\n    downsample: int = 1,\n    codec: Optional[str] = None,\n"
         "    crf: Union[int, str, None] = None,\n    bitrate: Optional[str] = None,\n"
         "    pix_fmt: Optional[str] = None,\n    fps: Optional[str] = None,\n    audio: Optional[_Path] = None,\n"
         "    preset: Optional[_Path] = None,\n" +
        look + ") -> None:\n" + docstring(render_doc() + look_help) + "\n";
    s += "def params() -> List[Dict[str, Any]]:\n" + docstring(params_doc()) + "\n";
    s += "def load_preset(path: _Path) -> Dict[str, Union[float, str]]:\n" + docstring(load_preset_doc()) + "\n";
    s += "def save_preset(\n    path: _Path,\n    *,\n    overwrite: bool = False,\n    preset: Optional[_Path] = "
         "None,\n" +
        look + ") -> None:\n" + docstring(save_preset_doc() + look_help);
    return s;
}

}  // namespace trellion::python
