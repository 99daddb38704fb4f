"""What the module's tests share: the built trellion program, the module, and images written
and read with OpenImageIO's Python module, as a pipeline script would."""
import os
import subprocess

import numpy as np
import pytest


TRELLION_EXE = os.environ.get("TRELLION_EXE", "")
SOURCE_DIR = os.environ.get("TRELLION_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
PRESETS = os.path.join(SOURCE_DIR, "presets")


def oiio():
    try:
        import OpenImageIO
    except ImportError:
        pytest.skip("OpenImageIO's Python module is not installed (Debian: python3-openimageio)")
    return OpenImageIO


@pytest.fixture(scope="session")
def trellion_exe():
    if not TRELLION_EXE or not os.access(TRELLION_EXE, os.X_OK):
        pytest.skip("the trellion program is not built: TRELLION_EXE is not set to it")
    return TRELLION_EXE


def program_env():
    """The environment of a program started here: without the sanitizer runtime preloaded into
    this interpreter (a sanitizer build's trellion carries its own)."""
    env = dict(os.environ)
    if env.get("TRELLION_TEST_PRELOAD"):
        env.pop("LD_PRELOAD", None)
        env["ASAN_OPTIONS"] = env.get("TRELLION_TEST_ASAN_OPTIONS", "")
    return env


def run_trellion(exe, *args, check=True):
    """Runs trellion, started here and waited on; returns the finished process."""
    proc = subprocess.run([exe, *args], capture_output=True, text=True, timeout=300, env=program_env())
    if check and proc.returncode != 0:
        raise AssertionError("trellion %s: status %d\n%s" % (" ".join(args), proc.returncode, proc.stderr))
    return proc


def make_image(height, width, channels, dtype, seed):
    """Every value of the type somewhere: a seeded noise field over ramps."""
    rng = np.random.default_rng(seed)
    top = np.iinfo(dtype).max
    image = rng.integers(0, top, size=(height, width, channels), endpoint=True, dtype=np.int64)
    image[0, :, :] = np.linspace(0, top, width, dtype=np.int64)[:, None]
    image[:, 0, :] = np.linspace(top, 0, height, dtype=np.int64)[:, None]
    return image.astype(dtype)


def write_image(path, array):
    """The array as an image file, its alpha kept as it is (not associated)."""
    OpenImageIO = oiio()
    height, width, channels = array.shape
    kind = OpenImageIO.UINT16 if array.dtype == np.uint16 else OpenImageIO.UINT8
    header = OpenImageIO.ImageSpec(width, height, channels, kind)
    header.attribute("oiio:UnassociatedAlpha", 1)
    out = OpenImageIO.ImageOutput.create(path)
    assert out is not None, OpenImageIO.geterror()
    assert out.open(path, header), out.geterror()
    assert out.write_image(np.ascontiguousarray(array)), out.geterror()
    out.close()


def read_image(path):
    """An image file as an array of its own type, alpha as stored."""
    OpenImageIO = oiio()
    config = OpenImageIO.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = OpenImageIO.ImageInput.open(path, config)
    assert image is not None, OpenImageIO.geterror()
    header = image.spec()
    kind = OpenImageIO.UINT16 if header.format == OpenImageIO.UINT16 else OpenImageIO.UINT8
    pixels = image.read_image(kind)
    image.close()
    return np.asarray(pixels).reshape(header.height, header.width, header.nchannels)


def cli_options(look):
    """A look of keywords as the command line's options."""
    args = []
    for key, value in look.items():
        args += ["--" + key.replace("_", "-"), str(value)]
    return args


def rendered_by_cli(exe, tmp_path, array, look, extra=()):
    """The array through `trellion render` of an image file holding it, read back."""
    source = str(tmp_path / "in.png")
    result = str(tmp_path / "out.png")
    write_image(source, array)
    assert np.array_equal(read_image(source), array), "the image library changed the input's values"
    run_trellion(exe, "render", "-q", "--overwrite", source, result, *cli_options(look), *extra)
    return read_image(result)
