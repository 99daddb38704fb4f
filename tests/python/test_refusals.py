"""Every refusal is an exception with its reason, never a crash: wrong names and values with the
command line's own messages, arrays the look cannot take, and options out of their ranges."""
import numpy as np
import pytest

import trellion
from conftest import make_image, run_trellion

RGB = np.zeros((4, 5, 3), np.uint8)

# (call, exception, words the message must hold)
CASES = {
    "unknown keyword": (lambda: trellion.apply(RGB, dodgee=3), ValueError, ["dodgee", "did you mean dodge?"]),
    "unknown far keyword": (lambda: trellion.apply(RGB, sharpness=3), ValueError, ["unknown look parameter sharpness"]),
    "slider above range": (lambda: trellion.apply(RGB, dodge=256), ValueError, ["--dodge", "Dodge", "0 to 255"]),
    "slider below range": (lambda: trellion.apply(RGB, brightness=0.05), ValueError, ["Brightness", "0.1 to 1.9"]),
    "slider not finite": (lambda: trellion.apply(RGB, dodge=float("nan")), ValueError, ["not a finite number"]),
    "slider text": (lambda: trellion.apply(RGB, dodge="lots"), ValueError, ["not a decimal number"]),
    "slider bool": (lambda: trellion.apply(RGB, dodge=True), ValueError, ["dodge", "True"]),
    "slider of a list": (lambda: trellion.apply(RGB, dodge=[1]), ValueError, ["dodge", "list"]),
    "choice unknown": (lambda: trellion.apply(RGB, x_process_type="E7"), ValueError,
                       ["X-Process Type", "Type1, Type2", "1 to 8"]),
    "choice number": (lambda: trellion.apply(RGB, lens_type=5), ValueError, ["Lens Type", "1 to 4"]),
    "float samples": (lambda: trellion.apply(RGB.astype(np.float32)), ValueError, ["float32", "uint8 or uint16"]),
    "signed samples": (lambda: trellion.apply(RGB.astype(np.int16)), ValueError, ["int16", "refused"]),
    "32-bit samples": (lambda: trellion.apply(RGB.astype(np.uint32)), ValueError, ["uint32"]),
    "other byte order": (lambda: trellion.apply(RGB.astype(">u2")), ValueError, ["byte order"]),
    "grey": (lambda: trellion.apply(RGB[..., 0]), ValueError, ["grey", "RGB or RGBA"]),
    "grey and alpha": (lambda: trellion.apply(RGB[..., :2]), ValueError, ["2 channels", "RGB or RGBA"]),
    "one channel": (lambda: trellion.apply(RGB[..., :1]), ValueError, ["1 channels"]),
    "five channels": (lambda: trellion.apply(np.zeros((2, 2, 5), np.uint8)), ValueError, ["5 channels"]),
    "four dimensions": (lambda: trellion.apply(np.zeros((1, 2, 2, 3), np.uint8)), ValueError, ["4 dimensions"]),
    "no pixels": (lambda: trellion.apply(np.zeros((0, 5, 3), np.uint8)), ValueError, ["none to render"]),
    "too many pixels": (lambda: trellion.apply(RGB, max_pixels=19), ValueError, ["5x4", "max_pixels (19"]),
    "read-only out": (lambda: trellion.apply(RGB, out=np.frombuffer(bytes(60), np.uint8).reshape(4, 5, 3)),
                      ValueError, ["out", "read-only"]),
    "out of another shape": (lambda: trellion.apply(RGB, out=np.zeros((5, 4, 3), np.uint8)), ValueError,
                             ["(4, 5, 3)", "(5, 4, 3)"]),
    "out of another type": (lambda: trellion.apply(RGB, out=np.zeros((4, 5, 3), np.uint16)), ValueError,
                            ["uint8", "uint16"]),
    "out not an array": (lambda: trellion.apply(RGB, out=[0] * 60), ValueError, ["out", "NumPy array"]),
    "threads zero": (lambda: trellion.apply(RGB, threads=0), ValueError, ["threads", "1 to 4096"]),
    "threads text": (lambda: trellion.apply(RGB, threads="4"), ValueError, ["threads", "whole number"]),
    "downsample zero": (lambda: trellion.apply(RGB, downsample=0), ValueError, ["downsample", "1 to 64"]),
    "downsample huge": (lambda: trellion.apply(RGB, downsample=2 ** 70), ValueError, ["downsample"]),
    "layer not four": (lambda: trellion.apply(RGB, layer=(5, 4)), ValueError, ["(width, height, x, y)"]),
    "layer outside": (lambda: trellion.apply(RGB, layer=(10, 10, 6, 0)), ValueError, ["does not lie inside"]),
    "layer negative": (lambda: trellion.apply(RGB, layer=(10, 10, -1, 0)), ValueError, ["layer x"]),
    "layer too large": (lambda: trellion.apply(RGB, layer=(2 ** 31 - 1, 2 ** 31 - 1, 0, 0)), ValueError,
                        ["max_pixels"]),
    "layer and downsample": (lambda: trellion.apply(RGB, layer=(5, 4, 0, 0), downsample=2), ValueError,
                             ["cannot be combined"]),
    "render's keyword": (lambda: trellion.apply(RGB, frames="1-3"), TypeError, ["apply() takes no keyword frames"]),
    "missing preset": (lambda: trellion.apply(RGB, preset="/nonexistent/look.preset"), trellion.RenderError,
                       ["/nonexistent/look.preset"]),
    "path with NUL": (lambda: trellion.apply(RGB, preset="a.preset\0b"), ValueError, ["NUL"]),
    "path of a number": (lambda: trellion.apply(RGB, preset=12), ValueError, ["preset", "a path"]),
    "not an array": (lambda: trellion.apply("picture.png"), TypeError, ["numpy.ndarray"]),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_refused(name):
    call, kind, words = CASES[name]
    with pytest.raises(kind) as caught:
        call()
    for word in words:
        assert word in str(caught.value), str(caught.value)


def test_value_messages_are_the_command_line_s(trellion_exe, tmp_path):
    for keyword, value in [("dodge", "300"), ("x_process_type", "E7"), ("brightness", "nan"), ("lens_type", "0")]:
        option = "--" + keyword.replace("_", "-")
        proc = run_trellion(trellion_exe, "render", str(tmp_path / "in.png"), str(tmp_path / "out.png"),
                            option, value, check=False)
        assert proc.returncode == 2
        with pytest.raises(ValueError) as caught:
            trellion.apply(RGB, **{keyword: value})
        assert "trellion: " + str(caught.value) in proc.stderr


def test_bad_preset_line_names_file_and_line(tmp_path):
    preset = tmp_path / "bad.preset"
    preset.write_text("dodge = 12\n# a comment\nlens-type = Fisheye\n")
    with pytest.raises(ValueError) as caught:
        trellion.apply(RGB, preset=preset)
    assert str(preset) + ":3:" in str(caught.value)


def test_hostile_arrays_raise_or_render():
    """Shapes, strides and types from a seeded generator: each call renders or raises, and a
    rendered view equals its contiguous copy."""
    rng = np.random.default_rng(27)
    base = make_image(9, 11, 6, np.uint8, seed=1)
    for _ in range(300):
        dtype = rng.choice([np.uint8, np.uint16, np.int8, np.float16, np.uint64])
        array = base.astype(dtype)
        index = tuple(slice(int(rng.integers(0, 3)), int(rng.integers(-3, 12)), int(rng.choice([1, 2, -1])))
                      for _ in range(3))
        view = array[index]
        if rng.random() < 0.3:
            view = np.moveaxis(view, 0, 1)
        try:
            result = trellion.apply(view, threads=int(rng.integers(1, 5)))
        except ValueError:
            continue
        np.testing.assert_array_equal(result, trellion.apply(np.ascontiguousarray(view), threads=1))


def test_hostile_keyword_values_raise_or_render():
    """Texts, numbers and objects of a seeded generator as the look's values and the layer:
    each call renders or raises ValueError, never anything else."""
    rng = np.random.default_rng(2027)
    keywords = [p["keyword"] for p in trellion.params()]
    pieces = ["", "-", "+", ".", "e", "1", "9", "0x1f", "nan", "inf", "1e999", " ", "\x00", "Type", "é", "E6C41"]
    values = [None, 0, -1, 2 ** 64, 1e308, -0.0, float("inf"), object(), b"12", (1,), np.int8(-3), np.float16(7)]
    for _ in range(500):
        value = values[int(rng.integers(len(values)))] if rng.random() < 0.3 else "".join(
            rng.choice(pieces, size=int(rng.integers(0, 4))))
        look = {keywords[int(rng.integers(len(keywords)))]: value}
        layer = tuple(int(v) for v in rng.integers(-2, 8, size=4)) if rng.random() < 0.3 else None
        try:
            result = trellion.apply(RGB, layer=layer, **look)
        except ValueError:
            continue
        assert result.shape == RGB.shape
