"""The parameters from the plug-in's one table, as `trellion params` lists them; presets read
and written as the command line reads and writes them."""
import json
import os

import numpy as np
import pytest

import trellion
from conftest import PRESETS, make_image, run_trellion


def test_params_are_the_command_line_s(trellion_exe):
    listed = json.loads(run_trellion(trellion_exe, "params", "--json").stdout)
    params = trellion.params()
    assert len(params) == len(listed) > 0
    for mine, theirs in zip(params, listed):
        assert mine["option"] == theirs["option"]
        assert mine["keyword"] == theirs["option"][2:].replace("-", "_")
        for key in ("name", "kind", "default", "min", "max", "choices", "default_number"):
            assert mine.get(key) == theirs.get(key), key
        assert mine["help"].startswith(theirs["name"] + ": " + theirs["kind"])


def test_every_default_is_the_plug_in_s():
    image = make_image(12, 14, 3, np.uint8, seed=4)
    defaults = {p["keyword"]: p["default"] for p in trellion.params()}
    np.testing.assert_array_equal(trellion.apply(image, **defaults), trellion.apply(image))


def test_choice_by_name_any_case_or_number():
    image = make_image(12, 14, 3, np.uint8, seed=4)
    by_name = trellion.apply(image, x_process_type="E6C41")
    np.testing.assert_array_equal(trellion.apply(image, x_process_type="e6c41"), by_name)
    np.testing.assert_array_equal(trellion.apply(image, x_process_type=6), by_name)
    np.testing.assert_array_equal(trellion.apply(image, x_process_type=np.int64(6)), by_name)
    np.testing.assert_array_equal(trellion.apply(image, dodge=np.float32(10.5)), trellion.apply(image, dodge="10.5"))


@pytest.mark.parametrize("name", sorted(os.listdir(PRESETS)))
def test_load_preset_gives_its_lines(name):
    path = os.path.join(PRESETS, name)
    loaded = trellion.load_preset(path)
    lines = [l.split("=", 1) for l in open(path) if "=" in l and not l.lstrip().startswith("#")]
    assert sorted(loaded) == sorted(k.strip().replace("-", "_") for k, _ in lines)
    image = make_image(10, 12, 4, np.uint16, seed=8)
    np.testing.assert_array_equal(trellion.apply(image, **loaded), trellion.apply(image, preset=path))


def test_save_preset_is_the_command_line_s(trellion_exe, tmp_path):
    look = {"x_process_type": "BW", "dodge": 0.1, "lens_type": 3}
    mine = tmp_path / "mine.preset"
    trellion.save_preset(mine, **look)
    source, result, theirs = tmp_path / "in.png", tmp_path / "out.png", tmp_path / "theirs.preset"
    from conftest import write_image
    write_image(str(source), make_image(4, 4, 3, np.uint8, seed=1))
    run_trellion(trellion_exe, "render", "-q", str(source), str(result), "--x-process-type", "BW", "--dodge", "0.1",
                 "--lens-type", "3", "--save-preset", str(theirs))
    assert mine.read_bytes() == theirs.read_bytes()
    with pytest.raises(trellion.RenderError):
        trellion.save_preset(mine, dodge=5)
    trellion.save_preset(mine, overwrite=True, preset=theirs, dodge=5)
    assert trellion.load_preset(mine)["dodge"] == 5.0
    assert trellion.load_preset(mine)["x_process_type"] == "BW"


# A shipped preset is named as --preset names it: found in the presets the build or the install
# carries beside the module, the same file as the command line's.
SHIPPED = sorted(name[:-len(".preset")] for name in os.listdir(PRESETS) if name.endswith(".preset"))


@pytest.mark.parametrize("name", SHIPPED)
def test_shipped_preset_by_name_is_the_command_line_s(trellion_exe, tmp_path, name):
    from conftest import rendered_by_cli
    image = make_image(20, 26, 4, np.uint16, seed=3)
    expected = rendered_by_cli(trellion_exe, tmp_path, image, {"dodge": 90}, ["--preset", name])
    np.testing.assert_array_equal(trellion.apply(image, preset=name, dodge=90), expected)
    file = os.path.join(PRESETS, name + ".preset")
    np.testing.assert_array_equal(trellion.apply(image, preset=file, dodge=90), expected)
    assert trellion.load_preset(name) == trellion.load_preset(file)


def test_render_takes_a_shipped_preset_by_name(trellion_exe, tmp_path):
    from conftest import write_image
    source, mine, theirs = tmp_path / "in.png", tmp_path / "mine.png", tmp_path / "theirs.png"
    write_image(str(source), make_image(17, 23, 3, np.uint8, seed=5))
    trellion.render(source, mine, preset="toy-camera", contrast=20)
    run_trellion(trellion_exe, "render", "-q", str(source), str(theirs), "--preset", "toy-camera", "--contrast", "20")
    assert mine.read_bytes() == theirs.read_bytes()
    assert mine.read_bytes() != tmp_path.joinpath("in.png").read_bytes()


def test_a_file_of_the_name_wins_over_the_shipped_preset(trellion_exe, tmp_path, monkeypatch):
    from conftest import rendered_by_cli
    monkeypatch.chdir(tmp_path)
    (tmp_path / "toy-camera").write_text("x-process-type = BW\n")
    image = make_image(9, 11, 3, np.uint8, seed=6)
    expected = rendered_by_cli(trellion_exe, tmp_path, image, {}, ["--preset", "toy-camera"])
    np.testing.assert_array_equal(trellion.apply(image, preset="toy-camera"), expected)
    np.testing.assert_array_equal(expected, trellion.apply(image, x_process_type="BW"))


# A name that is no shipped preset: the command line's message, with its suggestion and the list.
UNKNOWN = {
    "toy-camerx": ["did you mean 'toy-camera'?", "the shipped presets:"],
    "cross-processd": ["did you mean 'cross-processed'?"],
    "nothing-near-any": ["no such file, nor a shipped preset"],
}


@pytest.mark.parametrize("name", sorted(UNKNOWN))
def test_unknown_preset_name_as_the_command_line_says(trellion_exe, tmp_path, name):
    from conftest import write_image
    write_image(str(tmp_path / "in.png"), make_image(4, 4, 3, np.uint8, seed=1))
    cli = run_trellion(trellion_exe, "render", "-q", str(tmp_path / "in.png"), str(tmp_path / "out.png"),
                       "--preset", name, check=False)
    assert cli.returncode == 2
    calls = [lambda: trellion.apply(make_image(4, 4, 3, np.uint8, seed=1), preset=name),
             lambda: trellion.render(tmp_path / "in.png", tmp_path / "out.png", preset=name),
             lambda: trellion.load_preset(name),
             lambda: trellion.save_preset(tmp_path / "saved.preset", preset=name)]
    for call in calls:
        with pytest.raises(ValueError) as caught:
            call()
        message = str(caught.value)
        assert message in cli.stderr
        for part in UNKNOWN[name]:
            assert part in message
    assert not (tmp_path / "out.png").exists() and not (tmp_path / "saved.preset").exists()
