#!/usr/bin/env bash
# Builds a release of HESTO: the program folder as the zip package the
# updater installs (the executable, the marker .hesto-program, the icon, the
# desktop entry, the AppStream metainfo and the install step), signed with
# minisign, and the feed that announces it.
#
#   scripts/release.sh --secret-key FILE --public-key FILE [--version V]
#                      [--update-host HOST] [--notes TEXT] [--out DIR]
#                      [--build-dir DIR] [--preset NAME] [--test-ca FILE]
#                      [--test-schema-ahead]
#
# --secret-key   the minisign secret key that signs the package (never kept
#                in the repository; minisign asks for its password)
# --public-key   its public key file, built into the program: it verifies
#                every later update
# --version      the program's version (default: the project's)
# --update-host  the host (or host:port) whose /downloads/ serves the feed
#                and the package (default updates.hesto.app)
# --notes        the release notes the update notice shows (default none)
# --out          where the host's files are written (default
#                <build-dir>/site): downloads/latest.json and
#                downloads/hesto-<version>-linux-<arch>.zip with its .minisig
# --build-dir    the build folder (default build-release, beside build/)
# --preset       configure with the settings of this CMake preset (the
#                compiler flags among them) as well: with the preset build/
#                was configured with, the compiler cache serves everything
#                but the few files the release's own settings reach (the
#                version, the update host and key, the front end)
# --test-ca      for the end-to-end update test only: the one certificate
#                authority the program trusts; the build refuses it unless
#                the update host is this machine
# --test-schema-ahead
#                for the end-to-end update test only: a program whose
#                database schema is one higher than this source's (one more
#                migration), as a later release's; refused as --test-ca is
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

die() { echo "release: $*" >&2; exit 1; }

secret_key="" public_key="" version="" update_host="updates.hesto.app" notes="" out="" build_dir="" preset="" test_ca=""
schema_ahead=OFF
while [ $# -gt 0 ]; do
  if [ "$1" == --test-schema-ahead ]; then
    schema_ahead=ON
    shift
    continue
  fi
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --secret-key) secret_key=$2 ;;
    --public-key) public_key=$2 ;;
    --version) version=$2 ;;
    --update-host) update_host=$2 ;;
    --notes) notes=$2 ;;
    --out) out=$2 ;;
    --build-dir) build_dir=$2 ;;
    --preset) preset=$2 ;;
    --test-ca) test_ca=$2 ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done
[ -n "$secret_key" ] || die "--secret-key is required (the minisign secret key that signs the package)"
[ -n "$public_key" ] || die "--public-key is required (the minisign public key the program verifies updates with)"
[ -f "$secret_key" ] || die "no secret key at $secret_key"
[ -f "$public_key" ] || die "no public key at $public_key"
project_version=$(sed -n 's/^project(hesto VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
version=${version:-$project_version}
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] \
  || die "$version is not a semantic version"
[[ "$update_host" =~ ^[A-Za-z0-9.-]+(:[0-9]+)?$|^\[[0-9A-Fa-f:]+\](:[0-9]+)?$ ]] || die "$update_host is not a host"
build_dir=$(realpath -m "${build_dir:-build-release}")
out=$(realpath -m "${out:-$build_dir/site}")
[ -z "$test_ca" ] || test_ca=$(realpath "$test_ca")
for tool in cmake ninja npx minisign zip rsvg-convert desktop-file-validate appstreamcli objdump strip python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/deps.sh installs it)"
done
arch=$(uname -m)
case "$arch" in x86_64 | aarch64) ;; *) die "no update target for the architecture $arch" ;; esac
package_name="hesto-$version-linux-$arch.zip"

echo "== release $version for $update_host ($arch)"
echo "== the front end"
mkdir -p "$build_dir"
[ -d ui/node_modules ] || (cd ui && npm ci --no-audit --no-fund </dev/null)
(cd ui && HESTO_VERSION="$version" npx vite build --outDir "$build_dir/ui-dist" --emptyOutDir --logLevel warn </dev/null)

echo "== the program"
preset_args=()
[ -z "$preset" ] || preset_args=(--preset "$preset")
cmake "${preset_args[@]}" -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHESTO_BUILD_BENCH=OFF \
  -DHESTO_VERSION_OVERRIDE="$version" -DHESTO_UPDATE_HOST="$update_host" \
  -DHESTO_UPDATE_PUBKEY="$(base64 -w0 <"$public_key")" -DHESTO_UPDATE_TEST_CA="$test_ca" \
  -DHESTO_UPDATE_TEST_SCHEMA_AHEAD="$schema_ahead" \
  -DHESTO_UI_DIST="$build_dir/ui-dist" >/dev/null
cmake --build "$build_dir" --target hesto hesto_icons

echo "== the program folder"
stage="$build_dir/package"
rm -rf "$stage"
mkdir -p "$stage/icons/hicolor/scalable/apps"
cp "$build_dir/bin/hesto" "$stage/hesto"
strip --strip-debug "$stage/hesto"
: >"$stage/.hesto-program"
cp packaging/install.sh "$stage/install.sh"
cp packaging/com.hesto.realestate.desktop "$stage/"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u +%Y-%m-%d)/" packaging/com.hesto.realestate.metainfo.xml \
  >"$stage/com.hesto.realestate.metainfo.xml"
cp -r "$build_dir/icons/hicolor" "$stage/icons/"
cp packaging/com.hesto.realestate.svg "$stage/icons/hicolor/scalable/apps/"
# The Debian packages of the libraries the program links, which the install
# step checks for, and the GStreamer decoders the web view plays the
# office's MP4 and QuickTime videos with (H.264, H.265, AAC), which it loads
# at run time and WebKitGTK only recommends.
{
  "$root/scripts/runtime_packages.sh" "$stage/hesto" || die "the runtime packages are not known"
  echo gstreamer1.0-libav
} | LC_ALL=C sort -u >"$stage/runtime-packages"
chmod 0755 "$stage/hesto" "$stage/install.sh"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f ! -name hesto ! -name install.sh -exec chmod 0644 {} +

desktop-file-validate "$stage/com.hesto.realestate.desktop" || die "the desktop entry does not validate"
appstreamcli validate --no-net --pedantic "$stage/com.hesto.realestate.metainfo.xml" >"$build_dir/metainfo-check.txt" \
  || { cat "$build_dir/metainfo-check.txt" >&2; die "the metainfo does not validate"; }

echo "== the package"
mkdir -p "$out/downloads"
package="$out/downloads/$package_name"
rm -f "$package" "$package.minisig"
(cd "$stage" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | zip -q -X -@ "$package")
minisign -S -s "$secret_key" -m "$package" -x "$package.minisig" -t "HESTO $version linux-$arch"
minisign -V -q -p "$public_key" -m "$package" -x "$package.minisig" \
  || die "the signature does not verify with $public_key: the two keys are not a pair"

echo "== the feed"
python3 - "$out/downloads/latest.json" "$version" "$notes" "$arch" "https://$update_host/downloads/$package_name" \
  "$package.minisig" <<'PY'
import base64, datetime, json, os, sys
feed, version, notes, arch, url, signature = sys.argv[1:]
document = {
    "version": version,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {
        f"linux-{arch}-zip": {
            "url": url,
            "signature": base64.b64encode(open(signature, "rb").read()).decode("ascii"),
        }
    },
}
if notes:
    document["notes"] = notes
part = feed + ".part"
with open(part, "w", encoding="utf-8") as f:
    json.dump(document, f, ensure_ascii=False, indent=2)
    f.write("\n")
    f.flush()
    os.fsync(f.fileno())
os.replace(part, feed)
PY
echo "release $version: $package"
echo "release $version: $out/downloads/latest.json (serve $out at https://$update_host/)"
