#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from the build, unpacked into a scratch
# root, and the sample rendered by the installed trellion with a shipped preset named alone,
# nothing of the build tree in reach. Its files, its declared dependencies, the manual pages
# and the bash completion are checked too.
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

# The completion offers the commands, and a choice with a space as one word.
completion=$usr/share/bash-completion/completions/trellion
words=$(bash -c 'source "$1"; COMP_WORDS=(trellion ren); COMP_CWORD=1; _trellion__complete; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
[ "$words" = render ] || fail "completing 'trellion ren' gave: $words"
words=$(bash -c 'source "$1"; COMP_WORDS=(trellion render --lens-type War); COMP_CWORD=3; _trellion__complete; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
[ "$words" = "Warm Lens" ] || fail "completing '--lens-type War' gave: $words"
echo "package $(basename "$deb"): installed into a scratch root, rendered the sample with --preset toy-camera"
