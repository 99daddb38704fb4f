"""render() of files writes what `trellion render` writes, and raises where it exits non-zero:
ValueError for a mistake in what was asked (status 2), RenderError for a failure (status 1)."""
import os

import numpy as np
import pytest

import trellion
from conftest import make_image, oiio, read_image, run_trellion, write_image

CASES = [
    ("in.png", "out.png", {}, []),
    # (PNG, not TIFF: the TIFF writer stamps the time of writing into the file.)
    ("in.png", "out16.png", {"bits": 16, "compression": "zip:9", "dodge": 40},
     ["--bits", "16", "--compression", "zip:9", "--dodge", "40"]),
    ("in16.png", "out.png", {"bits": 8, "x_process_type": "BW"}, ["--bits", "8", "--x-process-type", "BW"]),
    ("in16.png", "out.exr", {"downsample": 2, "lens_type": "Warm Lens"}, ["--downsample", "2", "--lens-type", "Warm Lens"]),
    ("in.png", "out.jpg", {"quality": 90, "threads": 2}, ["--quality", "90", "--threads", "2"]),
]


@pytest.fixture
def stills(tmp_path):
    write_image(str(tmp_path / "in.png"), make_image(21, 33, 4, np.uint8, seed=1))
    write_image(str(tmp_path / "in16.png"), make_image(21, 33, 3, np.uint16, seed=2))
    return tmp_path


@pytest.mark.parametrize("source,target,keywords,options", CASES, ids=[c[1] + str(i) for i, c in enumerate(CASES)])
def test_render_writes_the_command_line_s_bytes(trellion_exe, stills, source, target, keywords, options):
    mine, theirs = stills / ("mine-" + target), stills / ("theirs-" + target)
    trellion.render(stills / source, mine, **keywords)
    run_trellion(trellion_exe, "render", "-q", str(stills / source), str(theirs), *options)
    if target.endswith(".exr"):
        # The EXR writer stamps the time of writing into the header: the pixels are compared.
        OpenImageIO = oiio()
        pixels = [OpenImageIO.ImageBuf(str(f)).get_pixels(OpenImageIO.FLOAT) for f in (mine, theirs)]
        np.testing.assert_array_equal(pixels[0], pixels[1])
    else:
        assert mine.read_bytes() == theirs.read_bytes()


def test_render_of_a_sequence(trellion_exe, tmp_path):
    for n in range(1, 5):
        write_image(str(tmp_path / ("shot.%04d.png" % n)), make_image(8, 10, 3, np.uint8, seed=n))
    trellion.render(str(tmp_path / "shot.%04d.png"), str(tmp_path / "mine.####.png"), frames="2-3", dodge=7)
    run_trellion(trellion_exe, "render", "-q", str(tmp_path / "shot.%04d.png"), str(tmp_path / "theirs.####.png"),
                 "--frames", "2-3", "--dodge", "7")
    assert sorted(f for f in os.listdir(tmp_path) if f.startswith("mine")) == ["mine.0002.png", "mine.0003.png"]
    for n in (2, 3):
        assert (tmp_path / ("mine.%04d.png" % n)).read_bytes() == (tmp_path / ("theirs.%04d.png" % n)).read_bytes()


def test_render_equals_apply(stills):
    trellion.render(stills / "in16.png", stills / "out.png", x_process_type="Vintage")
    np.testing.assert_array_equal(read_image(str(stills / "out.png")),
                                  trellion.apply(read_image(str(stills / "in16.png")), x_process_type="Vintage"))


# (keywords, exception, words of the message), each against the command line's status.
REFUSALS = [
    ({"input": "missing.png"}, trellion.RenderError, ["missing.png"], 1),
    ({"overwrite": False, "output": "in16.png"}, trellion.RenderError, ["in16.png"], 1),
    ({"bits": 12}, ValueError, ["bits"], 2),
    ({"compression": "zip:12"}, ValueError, ["zip"], 2),
    ({"quality": 101}, ValueError, ["quality"], 2),
    ({"frames": "1-3"}, ValueError, ["frames"], 2),
    ({"dodge": 300}, ValueError, ["Dodge", "0 to 255"], 2),
    # No command line to compare with: a pipe is the command line's own, and no argument holds a NUL.
    ({"output": "-"}, ValueError, ["-"], None),
    ({"output": "out.png\0.jpg"}, ValueError, ["NUL"], None),
    ({"downsample": 65}, ValueError, ["downsample"], 2),
    ({"codec": "libx264"}, ValueError, ["codec"], 2),
    # A pipe named with its format is refused with a sequence as the command line refuses it.
    ({"input": "in.%04d.png", "output": "png:-"}, ValueError, ["a pipe carries one still"], 2),
]


@pytest.mark.parametrize("case", range(len(REFUSALS)))
def test_render_refusals(trellion_exe, stills, case):
    keywords, kind, words, status = REFUSALS[case]
    keywords = dict(keywords)
    source = str(stills / keywords.pop("input", "in.png"))
    target = keywords.pop("output", "out.png")
    target = target if target == "-" else str(stills / target)
    with pytest.raises(kind) as caught:
        trellion.render(source, target, **keywords)
    for word in words:
        assert word in str(caught.value)
    if status is not None:
        options = []
        for key, value in keywords.items():
            if value is not False:
                options += ["--" + key.replace("_", "-"), str(value)]
        proc = run_trellion(trellion_exe, "render", "-q", source, target, *options, check=False)
        assert proc.returncode == status, proc.stderr


def test_render_of_a_clip(trellion_exe, tmp_path):
    """Frames made into a clip go through the video code of `trellion render` as well."""
    for n in range(1, 5):
        write_image(str(tmp_path / ("f.%04d.png" % n)), make_image(16, 32, 3, np.uint8, seed=n))
    frames = str(tmp_path / "f.%04d.png")
    trellion.render(frames, tmp_path / "mine.mkv", threads=2, fps="24", dodge=50)
    proc = run_trellion(trellion_exe, "render", "-q", "--threads", "2", "--fps", "24", "--dodge", "50", frames,
                        str(tmp_path / "theirs.mkv"), check=False)
    if proc.returncode != 0 and "encoder" in proc.stderr:
        pytest.skip("FFmpeg's libraries here cannot make the clip: " + proc.stderr.strip())
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "mine.mkv").read_bytes() == (tmp_path / "theirs.mkv").read_bytes()
    with pytest.raises(ValueError) as caught:
        trellion.render(frames, tmp_path / "small.mkv", downsample=2)
    assert "--downsample" in str(caught.value)
