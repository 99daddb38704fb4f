"""The package as it is installed: the stub made from the table, the docstrings, and
`cmake --install` placing a module that imports with nothing set."""
import ast
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import trellion


def test_stub_has_every_keyword_with_its_default():
    stub = os.path.join(os.path.dirname(trellion.__file__), "__init__.pyi")
    tree = ast.parse(open(stub).read())
    functions = {f.name: f for f in tree.body if isinstance(f, ast.FunctionDef)}
    assert set(functions) == {"apply", "render", "params", "load_preset", "save_preset"}
    for name in ("apply", "render", "save_preset"):
        args = functions[name].args
        defaults = {a.arg: ast.literal_eval(d) for a, d in zip(args.kwonlyargs, args.kw_defaults) if d is not None}
        for p in trellion.params():
            assert defaults[p["keyword"]] == p["default"], (name, p["keyword"])
        assert ast.get_docstring(functions[name])


def test_docstrings_list_the_table():
    for function in (trellion.apply, trellion.render, trellion.save_preset):
        for p in trellion.params():
            assert p["keyword"] + " -- " + p["help"] in function.__doc__


def test_installed_package_uses_the_install_s_plug_in_and_presets(tmp_path):
    build = os.path.dirname(os.path.dirname(os.path.dirname(trellion.__file__)))
    if not os.path.exists(os.path.join(build, "cmake_install.cmake")):
        pytest.skip("the module does not sit in a CMake build folder: " + build)
    prefix = tmp_path / "prefix"
    from conftest import PRESETS, make_image, program_env
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix), "--component", "python"], check=True,
                   capture_output=True, env=program_env())
    # The plug-in and the presets where the install's own rules put them (a build of a few
    # targets, as the ThreadSanitizer step's, cannot install the rest; the package test
    # checks the whole install).
    os.makedirs(prefix / "lib" / "trellion")
    shutil.copy(os.environ.get("TRELLION_PLUGIN") or os.path.join(build, "bin", "Trellion.so"),
                prefix / "lib" / "trellion" / "Trellion.so")
    shutil.copytree(os.path.join(build, "share", "trellion", "presets"), prefix / "share" / "trellion" / "presets")
    found = [root for root, _, files in os.walk(prefix) if "__init__.pyi" in files and root.endswith("trellion")]
    assert len(found) == 1, found
    site = os.path.dirname(found[0])
    assert site.endswith(os.path.join("lib", "python3", "dist-packages")) or "site-packages" in site
    # One copy of the plug-in in the install, the command's, which the module drives too.
    assert not os.path.exists(os.path.join(found[0], "Trellion.so"))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TRELLION_PLUGIN")}
    env["PYTHONPATH"] = site
    image = make_image(13, 19, 3, np.uint8, seed=12)
    np.save(tmp_path / "in.npy", image)
    probe = ("import sys, numpy, trellion; print(trellion.plugin_path); "
             "numpy.save(sys.argv[1], trellion.apply(numpy.load(sys.argv[2]), preset='toy-camera', dodge=30))")
    out = subprocess.run([sys.executable, "-c", probe, str(tmp_path / "out.npy"), str(tmp_path / "in.npy")], env=env,
                         capture_output=True, text=True, cwd=str(tmp_path))
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [str(prefix / "lib" / "trellion" / "Trellion.so")]
    expected = trellion.apply(image, preset=os.path.join(PRESETS, "toy-camera.preset"), dodge=30)
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), expected)
