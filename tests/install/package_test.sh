#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from the build, unpacked into a scratch
# root, and the sample rendered by the installed trellion with a shipped preset named alone,
# nothing of the build tree in reach. Its files, its declared dependencies, the manual pages,
# the bash completion and the Python module (imported from the scratch root) are checked too.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: cmake, dpkg-dev)"
done
[ -f "$build/CPackConfig.cmake" ] || fail "no CPackConfig.cmake in $build"

work=$(mktemp -d "${TMPDIR:-/tmp}/trellion-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$work"/package/trellion_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one trellion_*.deb, found: ${debs[*]}"
deb=${debs[0]}

# The libraries the binaries link are declared, as dpkg-shlibdeps found them.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libavcodec libavformat libopenimageio libc6 libstdc++6 fonts-dejavu-core; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

dpkg -x "$deb" "$work/root"
usr=$work/root/usr
for file in bin/trellion lib/trellion/Trellion.so lib/frei0r-1/trellion.so share/kdenlive/effects/frei0r_trellion.xml \
  share/trellion/presets/toy-camera.preset share/man/man1/trellion.1 share/man/man1/trellion-render.1 \
  share/man/man1/trellion-farm-submit.1 share/bash-completion/completions/trellion share/doc/trellion/copyright; do
  [ -f "$usr/$file" ] || fail "the package lacks /usr/$file"
done
# A page for every command the host lists, and none for the hidden one.
listed=0
for command in $("$usr/bin/trellion" --help | awk '/^Subcommands:/ {on = 1; next} on && NF {print $1}'); do
  [ -f "$usr/share/man/man1/trellion-$command.1" ] || fail "no manual page for $command"
  listed=$((listed + 1))
done
[ "$listed" -ge 8 ] || fail "trellion --help listed $listed commands"
[ ! -e "$usr/share/man/man1/trellion-manual.1" ] || fail "the hidden manual command has a page"
if command -v man >/dev/null; then
  man -l "$usr/share/man/man1/trellion-render.1" 2>&1 >/dev/null | grep . && fail "man reports problems in trellion-render.1"
fi

# The installed host finds its module and the shipped presets from its own folder.
cd "$work"
env -u TRELLION_PLUGIN "$usr/bin/trellion" render "$source/samples/coffee.png" installed.png --preset toy-camera -q ||
  fail "the installed trellion could not render the sample"
env -u TRELLION_PLUGIN "$usr/bin/trellion" about | grep -qx "module: *$usr/bin/../lib/trellion/Trellion.so" ||
  fail "the installed trellion did not load the installed module"
"$build/bin/trellion" render "$source/samples/coffee.png" built.png --preset "$source/presets/toy-camera.preset" -q
cmp installed.png built.png || fail "the installed trellion renders other bytes than the build"

# The Python module, when the build has it: imported from the scratch root alone, it drives
# the installed plug-in and finds the shipped presets by name, and gives the installed
# trellion's bytes, on a file and on an array.
python_part() {
  local interpreter site
  [ -f "$build/python/trellion/__init__.py" ] && [ -f "$build/python/interpreter" ] ||
    { python_status="the Python module is not built (Debian: pybind11-dev, python3-dev, python3-numpy)"; return; }
  interpreter=$(cat "$build/python/interpreter")
  grep -q "python3-numpy" <<<"$depends" || fail "Depends lacks python3-numpy: $depends"
  grep -q "python3 (>= " <<<"$depends" || fail "Depends lacks the module's python3 version: $depends"
  site=$usr/lib/python3/dist-packages
  [ -f "$site/trellion/__init__.py" ] && [ -f "$site/trellion/__init__.pyi" ] && compgen -G "$site/trellion/_trellion*.so" >/dev/null ||
    fail "the package lacks the Python module in /usr/lib/python3/dist-packages/trellion"
  [ ! -e "$site/trellion/Trellion.so" ] || fail "the package carries a second copy of the plug-in beside the Python module"
  "$interpreter" -c 'import OpenImageIO' 2>/dev/null ||
    { python_status="OpenImageIO's Python module is not installed (Debian: python3-openimageio)"; return; }
  env -u TRELLION_PLUGIN PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$interpreter" - "$source/samples/coffee.png" >python.log <<'PYTHON' ||
import sys
import numpy
import OpenImageIO
import trellion

def pixels(path):
    image = OpenImageIO.ImageInput.open(path)
    header = image.spec()
    data = numpy.asarray(image.read_image(OpenImageIO.UINT8)).reshape(header.height, header.width, header.nchannels)
    image.close()
    return data

print(trellion.plugin_path)
trellion.render(sys.argv[1], "module.png", preset="toy-camera")
numpy.save("applied.npy", trellion.apply(pixels(sys.argv[1]), preset="toy-camera"))
numpy.save("installed.npy", pixels("installed.png"))
PYTHON
    { cat python.log; fail "the installed Python module could not apply the look"; }
  [ "$(head -n 1 python.log)" = "$usr/lib/trellion/Trellion.so" ] ||
    fail "the installed Python module did not drive the installed plug-in: $(head -n 1 python.log)"
  cmp module.png installed.png || fail "the installed Python module's render differs from the installed trellion's"
  "$interpreter" -c 'import numpy, sys; sys.exit(0 if numpy.array_equal(numpy.load("applied.npy"), numpy.load("installed.npy")) else 1)' ||
    fail "the installed Python module's apply() differs from the installed trellion's render"
  python_status=ok
}
python_status=""
python_part

# The completion offers the commands, and a choice with a space as one word.
completion=$usr/share/bash-completion/completions/trellion
words=$(bash -c 'source "$1"; COMP_WORDS=(trellion ren); COMP_CWORD=1; _trellion__complete; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
[ "$words" = render ] || fail "completing 'trellion ren' gave: $words"
words=$(bash -c 'source "$1"; COMP_WORDS=(trellion render --lens-type War); COMP_CWORD=3; _trellion__complete; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
[ "$words" = "Warm Lens" ] || fail "completing '--lens-type War' gave: $words"
echo "package $(basename "$deb"): installed into a scratch root, rendered the sample with --preset toy-camera"
[ "$python_status" = ok ] || skip "the package's Python module: $python_status (the rest of the package was checked)"
echo "the installed Python module imported from the scratch root and gave the installed trellion's bytes"
