#!/usr/bin/env bash
# Checks lampwatch installs like a desktop application.
#
#   install_test.sh package BUILD_DIR MAKER_URL INSTALL_SIMCAM LIBDIR
#     installs the build tree and packages it with CPack, then checks the menu
#     entry, the icon theme, the program, the .deb's files and its control fields.
#   install_test.sh simcam-option SOURCE_DIR
#     configures a scratch /usr build with LAMPWATCH_INSTALL_SIMCAM=ON and checks
#     the camera plugin lands where GStreamer looks for system plugins.
#
# Works only in a temporary folder, removed at exit. Exit code 0 = pass, 1 = fail.
set -uo pipefail

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

for tool in cmake cpack dpkg-deb desktop-file-validate file readelf ldd pkg-config gst-inspect-1.0; do
  command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lampwatch-install-test.XXXXXX") || die "no scratch folder"
trap 'rm -rf "$scratch"' EXIT

# The files a /usr install holds, relative to the root.
expected_files() {
  echo usr/bin/lampwatch
  echo usr/share/applications/lampwatch.desktop
  for size in 16 32 48 64 128 256; do
    echo "usr/share/icons/hicolor/${size}x${size}/apps/lampwatch.png"
  done
  echo usr/share/icons/hicolor/scalable/apps/lampwatch.svg
  echo usr/share/lampwatch/提示音乐.mp3
}

# Compares the files under a root with a list, naming every difference.
check_file_list() { # ROOT EXPECTED_LIST_FILE WHAT
  local actual="$scratch/actual-$3.txt"
  (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$actual"
  LC_ALL=C sort -o "$2" "$2"
  local extra missing
  extra=$(LC_ALL=C comm -13 "$2" "$actual")
  missing=$(LC_ALL=C comm -23 "$2" "$actual")
  [ -z "$extra" ] || fail "$3 holds files it should not: $extra"
  [ -z "$missing" ] || fail "$3 lacks: $missing"
  if grep -q simcam "$actual" && ! grep -q simcam "$2"; then
    fail "$3 contains the simulated camera although LAMPWATCH_INSTALL_SIMCAM is off"
  fi
  if grep -i '\.mp3$' "$actual" | grep -qv '^usr/share/lampwatch/'; then
    fail "$3 puts a sound file where the user's own alarm sound goes: $(grep -i '\.mp3$' "$actual")"
  fi
  local sound="$1/usr/share/lampwatch/提示音乐.mp3" info
  if [ -f "$sound" ]; then
    info=$(file -b "$sound")
    [[ $info == *"MPEG ADTS, layer III"* ]] || fail "$3: the default alarm sound is no MP3: $info"
  fi
}

# Checks what the menu and the icon theme need under an installed /usr.
check_desktop_tree() { # USR_DIR SOURCE_APP_DIR WHAT
  local usr=$1 src=$2 what=$3
  local desktop="$usr/share/applications/lampwatch.desktop"
  [ -f "$desktop" ] || { fail "$what: no menu entry"; return; }

  # The validator exits 0 on some errors ("will be fatal in the future") and on
  # hints, so any output at all fails.
  local report
  report=$(desktop-file-validate "$desktop" 2>&1)
  [ $? -eq 0 ] && [ -z "$report" ] || fail "$what: desktop-file-validate: $report"

  local key value
  for key in Name 'Name\[zh_CN\]' GenericName 'GenericName\[zh_CN\]' Comment 'Comment\[zh_CN\]' Categories; do
    grep -q "^$key=." "$desktop" || fail "$what: menu entry has no $key"
  done
  grep -qx 'Name=Korvanta设备故障监测报警系统' "$desktop" || fail "$what: menu entry Name is not the program's title"

  value=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$usr/bin/$value" ] || fail "$what: Exec=$value does not name the installed program"
  value=$(sed -n 's/^Icon=//p' "$desktop")
  [ "$value" = lampwatch ] || fail "$what: Icon=$value is not the themed icon name"

  local size png info
  for size in 16 32 48 64 128 256; do
    png="$usr/share/icons/hicolor/${size}x${size}/apps/$value.png"
    info=$(file -b "$png" 2>&1)
    [[ $info == "PNG image data, $size x $size,"* ]] || fail "$what: $png is not a ${size}x${size} PNG: $info"
    cmp -s "$png" "$src/icons/lampwatch-$size.png" || fail "$what: $png is not the tray icon image"
  done
  cmp -s "$usr/share/icons/hicolor/scalable/apps/$value.svg" "$src/icons/lampwatch.svg" ||
    fail "$what: the scalable icon is not app/icons/lampwatch.svg"

  local program="$usr/bin/lampwatch"
  [ -x "$program" ] || { fail "$what: usr/bin/lampwatch is not executable"; return; }
  # An installed program must not look for libraries in the build tree.
  if readelf -d "$program" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "$what: the program keeps a library search path: $(readelf -d "$program" | grep -E 'R(UN)?PATH')"
  fi
  if ldd "$program" | grep -q 'not found'; then
    fail "$what: the program needs libraries that are not installed: $(ldd "$program" | grep 'not found')"
  fi
  # The English translation travels inside the program: with
  # desktop/language=en it says in English that the journal is missing.
  local config said
  config=$(mktemp -d "$scratch/config.XXXXXX")
  mkdir -p "$config/lampwatch"
  printf '[desktop]\nlanguage=en\n[journal]\nfolder=%s/nowhere\n' "$config" >"$config/lampwatch/lampwatch.conf"
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config" "$program" --report 2>&1 >/dev/null)
  [[ $said == *"The fault journal folder"* ]] ||
    fail "$what: the program does not speak English with desktop/language=en: $said"
}

run_package() {
  local build=$1 maker_url=$2 install_simcam=$3 libdir=$4
  local src
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -d "$src/app" ] || die "$build is not a configured lampwatch build folder"
  [ -f "$build/CPackConfig.cmake" ] || die "$build has no CPackConfig.cmake"

  local expected="$scratch/expected.txt"
  expected_files >"$expected"
  case "$install_simcam" in
    1 | ON | on | TRUE | true) echo "usr/$libdir/gstreamer-1.0/libgstsimcam.so" >>"$expected" ;;
  esac

  echo "== cmake --install into a scratch /usr"
  cmake --install "$build" --prefix "$scratch/inst/usr" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; die "cmake --install failed"; }
  check_file_list "$scratch/inst" "$expected" "the installed tree"
  check_desktop_tree "$scratch/inst/usr" "$src/app" "installed tree"

  echo "== cpack -G DEB"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; die "cpack -G DEB failed"; }
  local debs=("$scratch"/pkg/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || die "cpack made ${#debs[@]} packages: ${debs[*]}"
  local deb=${debs[0]}
  echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes"

  dpkg-deb -x "$deb" "$scratch/root" || die "dpkg-deb -x failed"
  check_file_list "$scratch/root" "$expected" "the package"
  check_desktop_tree "$scratch/root/usr" "$src/app" "package"
  dpkg-deb -c "$deb"

  local field
  for field in Package Version Architecture Maintainer Description Section Homepage Depends; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
  done
  [ "$(dpkg-deb -f "$deb" Package)" = lampwatch ] || fail "the package is not named lampwatch"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "the package's architecture is $(dpkg-deb -f "$deb" Architecture)"
  [ "$(dpkg-deb -f "$deb" Homepage)" = "$maker_url" ] ||
    fail "Homepage is '$(dpkg-deb -f "$deb" Homepage)', not the maker's address $maker_url"

  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  local entries
  entries=$(sed 's/, */\n/g' <<<"$depends")
  local need
  while IFS= read -r need; do
    grep -qxF "$need" <<<"$entries" || fail "Depends lacks '$need'"
  done <<'EOF'
libqt6widgets6
libqt6gui6
libqt6core6
qt6-qpa-plugins
libgstreamer1.0-0
libgstreamer-plugins-base1.0-0
gstreamer1.0-plugins-base
gstreamer1.0-plugins-good
gstreamer1.0-libav
gstreamer1.0-pulseaudio | gstreamer1.0-alsa | gstreamer1.0-pipewire
fonts-wqy-zenhei | fonts-noto-cjk
EOF
}

run_simcam_option() {
  local src=$1 build="$scratch/build" root="$scratch/root"
  echo "== configure a /usr build with LAMPWATCH_INSTALL_SIMCAM=ON"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DLAMPWATCH_INSTALL_SIMCAM=ON -DLAMPWATCH_BUILD_TESTS=OFF -DLAMPWATCH_BUILD_BENCH=OFF \
    >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; die "configure failed"; }
  cmake --build "$build" --target gstsimcam >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; die "building the simulated camera failed"; }
  # Only the camera is built here: install the rules outside the program's component.
  DESTDIR="$root" cmake --install "$build" --component Unspecified ||
    die "installing the simulated camera failed"

  local pluginsdir
  pluginsdir=$(pkg-config --variable=pluginsdir gstreamer-1.0) || die "pkg-config knows no GStreamer plugin folder"
  local plugin="$root$pluginsdir/libgstsimcam.so"
  (cd "$root" && find . -type f)
  [ -f "$plugin" ] || fail "the simulated camera is not in GStreamer's system plugin folder $pluginsdir"

  # GStreamer, looking only at that folder as its system plugins, finds the camera.
  local out
  out=$(GST_REGISTRY_1_0="$scratch/registry.bin" GST_PLUGIN_SYSTEM_PATH_1_0="$root$pluginsdir" \
        GST_PLUGIN_PATH_1_0='' GST_PLUGIN_PATH='' gst-inspect-1.0 simcamsrc 2>&1)
  grep -q "Filename *$plugin" <<<"$out" || fail "GStreamer does not find simcamsrc in the installed folder: $out"
}

case "${1:-}" in
  package) [ $# -eq 5 ] || die "usage: $0 package BUILD_DIR MAKER_URL INSTALL_SIMCAM LIBDIR"
           run_package "$2" "$3" "$4" "$5" ;;
  simcam-option) [ $# -eq 2 ] || die "usage: $0 simcam-option SOURCE_DIR"
                 run_simcam_option "$2" ;;
  *) die "usage: $0 package|simcam-option ..." ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "install test: $failures failure(s)" >&2
  exit 1
fi
echo "install test: pass"
