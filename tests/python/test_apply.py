"""apply() gives the bytes `trellion render` gives, over a table of looks, at both depths, with
and without alpha, on contiguous and strided arrays, for tiles of a layer and reduced renders."""
import numpy as np
import pytest

import trellion
from conftest import PRESETS, make_image, rendered_by_cli

LOOKS = [
    {},
    {"x_process_type": "E6C41", "dodge": 120},
    {"x_process_type": "BW", "contrast": 150, "vignetting_amount": 200},
    {"lens_type": "Expired Film", "color": -127, "color_type": "Type2", "brightness": 1.9},
    {"x_process_type": 8, "x_process": 0.1, "vignetting_radius": 0},
    {"lens_type": "warm lens", "contrast": 255, "dodge": 255},
]
FORMATS = [(np.uint8, 3), (np.uint8, 4), (np.uint16, 3), (np.uint16, 4)]


@pytest.mark.parametrize("look", LOOKS, ids=lambda look: ",".join("%s=%s" % kv for kv in look.items()) or "default")
@pytest.mark.parametrize("dtype,channels", FORMATS, ids=lambda v: getattr(v, "__name__", str(v)))
def test_equals_render(trellion_exe, tmp_path, look, dtype, channels):
    image = make_image(29, 41, channels, dtype, seed=channels)
    expected = rendered_by_cli(trellion_exe, tmp_path, image, look)
    result = trellion.apply(image, **look)
    assert result.dtype == image.dtype and result.shape == image.shape
    assert result.flags.c_contiguous
    np.testing.assert_array_equal(result, expected)


# Views a script meets: a crop, every other pixel, flipped rows, Fortran order, channels
# taken out of a wider array.
STRIDED = {
    "crop": lambda a: a[3:-2, 5:-4],
    "every_other": lambda a: a[::2, ::3],
    "flipped": lambda a: a[::-1, ::-1],
    "fortran": lambda a: np.asfortranarray(a),
    "bgr_view": lambda a: np.concatenate([a, a[..., :1]], axis=2)[..., [2, 1, 0]][..., ::-1],
}


@pytest.mark.parametrize("view", sorted(STRIDED))
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_strided_equals_contiguous(trellion_exe, tmp_path, view, dtype):
    whole = make_image(40, 52, 3, dtype, seed=7)
    strided = STRIDED[view](whole)
    assert not strided.flags.c_contiguous or view == "crop"
    look = {"x_process_type": "Vintage", "dodge": 200}
    expected = rendered_by_cli(trellion_exe, tmp_path, np.ascontiguousarray(strided), look)
    np.testing.assert_array_equal(trellion.apply(strided, **look), expected)


@pytest.mark.parametrize("dtype,channels", FORMATS, ids=lambda v: getattr(v, "__name__", str(v)))
def test_tile_equals_area_of_whole_render(trellion_exe, tmp_path, dtype, channels):
    whole = make_image(48, 64, channels, dtype, seed=11)
    look = {"vignetting_amount": 255, "vignetting_radius": 60, "lens_type": "F.Zuiko"}
    expected = rendered_by_cli(trellion_exe, tmp_path, whole, look)
    for x, y, w, h in [(0, 0, 64, 48), (0, 0, 16, 16), (40, 30, 24, 18), (63, 47, 1, 1), (10, 0, 7, 48)]:
        tile = whole[y:y + h, x:x + w]
        result = trellion.apply(tile, layer=(64, 48, x, y), **look)
        np.testing.assert_array_equal(result, expected[y:y + h, x:x + w], err_msg="tile %r" % ((x, y, w, h),))
    # Without the layer the tile is a frame of its own: the vignette moves.
    assert not np.array_equal(trellion.apply(whole[:16, :16], **look), expected[:16, :16])


@pytest.mark.parametrize("factor", [2, 3, 64])
@pytest.mark.parametrize("dtype,channels", [(np.uint8, 4), (np.uint16, 3)], ids=lambda v: getattr(v, "__name__", str(v)))
def test_downsample_equals_render(trellion_exe, tmp_path, factor, dtype, channels):
    image = make_image(31, 45, channels, dtype, seed=factor)
    look = {"x_process_type": "Type4"}
    expected = rendered_by_cli(trellion_exe, tmp_path, image, look, ["--downsample", str(factor)])
    result = trellion.apply(image, downsample=factor, **look)
    assert result.shape == (-(-31 // factor), -(-45 // factor), channels)
    np.testing.assert_array_equal(result, expected)


def test_out_receives_the_result():
    image = make_image(20, 30, 4, np.uint16, seed=3)
    expected = trellion.apply(image, dodge=10)
    out = np.full_like(image, 12345)
    assert trellion.apply(image, out=out, dodge=10) is out
    np.testing.assert_array_equal(out, expected)
    # A strided out, and the input itself as out.
    wide = np.zeros((20, 60, 4), np.uint16)
    trellion.apply(image, out=wide[:, ::2], dodge=10)
    np.testing.assert_array_equal(wide[:, ::2], expected)
    assert not wide[:, 1::2].any()
    in_place = image.copy()
    trellion.apply(in_place, out=in_place, dodge=10)
    np.testing.assert_array_equal(in_place, expected)


def test_alpha_passes_through_8_bits():
    image = make_image(16, 16, 4, np.uint8, seed=5)
    np.testing.assert_array_equal(trellion.apply(image, x_process_type="BW")[..., 3], image[..., 3])


@pytest.mark.parametrize("threads", [1, 2, 7, None])
def test_threads_give_the_same_bytes(threads):
    image = make_image(67, 33, 3, np.uint16, seed=9)
    np.testing.assert_array_equal(trellion.apply(image, threads=threads), trellion.apply(image, threads=1))


def test_preset_and_keywords_as_the_command_line(trellion_exe, tmp_path):
    image = make_image(24, 36, 3, np.uint8, seed=2)
    preset = PRESETS + "/toy-camera.preset"
    expected = rendered_by_cli(trellion_exe, tmp_path, image, {"dodge": 120}, ["--preset", preset])
    np.testing.assert_array_equal(trellion.apply(image, preset=preset, dodge=120), expected)
    assert not np.array_equal(trellion.apply(image, preset=preset), expected)
