#!/usr/bin/env bash
# A first run of Tessera Downloader with no internet: starts the bundled tile
# server on 127.0.0.1, writes a small job (two map types, three zoom levels,
# 336 tiles) into a scratch folder, downloads and packs it with tessera -a and
# the real wget, fetches part of what failed again with tessera -d, adds a
# zoom, then checks every package with tessera-inspect, extracts one
# package's tiles as image files and writes the job's status and its coverage
# page (tessera-inspect --job --html), where every state of a tile shows.
# Last, a small google job of Prague, given by its box in degrees, is
# fetched, packed and exported to MBTiles and PMTiles (tessera-inspect
# --export), the files other map apps open.
#
#   tools/demo.sh [BUILD_DIR]      (default: build; the programs must be built)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
tessera="$build/tessera"
inspect="$build/tessera-inspect"
job="$build/demo"
for program in "$tessera" "$inspect"; do
  [ -x "$program" ] || { echo "demo: $program is not built; run make build" >&2; exit 1; }
done
command -v wget >/dev/null || { echo "demo: wget is not installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "demo: python3 is not installed" >&2; exit 1; }

rm -rf "$job"
mkdir -p "$job"

# The tile server answers every tile path with a map-like PNG made from the
# path, except two areas of zoom 16: one it has no tiles for (404, "absent on
# the server") and one where it fails (500). start_server takes the failing
# area's pattern; the port stays the same from one server to the next.
ABSENT_AREA='*/base-m/16_8a3[c-f]000_56c[67]000'
server=
port=0
start_server() {
  rm -f "$job/server.port"
  python3 "$root/tests/util/tile_server.py" --port "$port" --port-file "$job/server.port" \
    --log "$job/server.log" --status "$ABSENT_AREA=404" --status "$1=500" >/dev/null &
  server=$!
  for _ in $(seq 100); do
    [ -s "$job/server.port" ] && break
    kill -0 "$server" 2>/dev/null || { echo "demo: the tile server did not start" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$job/server.port" ] || { echo "demo: the tile server reported no port" >&2; exit 1; }
  port="$(cat "$job/server.port")"
}
stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
start_server '*/hybrid-m/16_8a3[0-7]000_56c[0-3]000'

cat >"$job/map.conf" <<CONF
; Demo job: two seznam map types, zooms 14 to 16 of a small rectangle.
api=seznam
packed=0
type=base-m
overlay=hybrid-m

; corners in hexadecimal zoom-16 units (lower-case digits)
begin_x=8a30
begin_y=56c0
end_x=8a40
end_y=56c8

zoom=14
zoom=15
zoom=16

; the bundled tile server on this machine instead of the map service
seznam_host=127.0.0.1:$port
CONF

# The tile server is local: keep any proxy settings away from wget.
run_tessera_in() {
  local folder="$1"
  shift
  (cd "$folder" && env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY \
    no_proxy=127.0.0.1 "$tessera" "$@")
}
run_tessera() { run_tessera_in "$job" "$@"; }

echo "== Job folder: $job"
echo "== map.conf:"
cat "$job/map.conf"
echo
echo "== tessera -a (the server fails 32 tiles of hybrid-m and has no 8 of base-m)"
status=0
run_tessera -a || status=$?
echo
# -12 (244 in the shell) says that tiles did not come: the failing area.
if [ "$status" -ne 0 ] && [ "$status" -ne 244 ]; then
  echo "demo: tessera -a ended with status $status" >&2
  exit "$status"
fi
echo "== The tile server answered $(grep -c '^200 ' "$job/server.log") tile requests."
echo
echo "== tessera -d again, the server mended for half of the failing area:"
echo "   those tiles are stored, not yet packed"
stop_server
start_server '*/hybrid-m/16_8a3[0-7]000_56c[01]000'
status=0
run_tessera -d >/dev/null || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 244 ]; then
  echo "demo: tessera -d ended with status $status" >&2
  exit "$status"
fi
echo
echo "== one of those tiles deleted before it was packed: it is missing"
rm "$job/hybrid-m/16_8a30000_56c2000"
echo "== zoom 13 added to the job: its tiles are not yet fetched, but for one"
echo "   copied in from elsewhere, a web page that is not an image"
sed -i 's/^zoom=16$/zoom=16\nzoom=13/' "$job/map.conf"
printf '<html><body>Too many requests</body></html>\n' >"$job/hybrid-m/13_8a38000_56c0000"
echo

echo "== tessera-inspect over every zoom's chain of packages"
cd "$job"
for type in base-m hybrid-m; do
  for zoom in 14 15 16; do
    "$inspect" --chain "$type" "$zoom"
  done
done
echo
echo "== tessera-inspect --extract: the tiles of base-m/14.map back as image files"
"$inspect" --extract tiles base-m/14.map
echo $(ls tiles)
echo
echo "== tessera-inspect --job: what the job holds, and its coverage page"
status=0
"$inspect" --job . --html "$job/status.html" || status=$?
# 8: the job is not complete, as the demo meant it.
[ "$status" -eq 0 ] || [ "$status" -eq 8 ] || exit "$status"
echo
echo "== Demo complete: the packages are in $job/base-m and $job/hybrid-m,"
echo "   the extracted tiles in $job/tiles."
echo "== Coverage page: $job/status.html"

echo
google="$build/demo-google"
rm -rf "$google"
mkdir -p "$google"
cat >"$google/map.conf" <<CONF
; Demo job: the centre of Prague at google zooms 8 to 6 (levels 9 to 11).
api=google
packed=0
type=m
bbox=14.35,50.05,14.50,50.12
zoom=8
zoom=7
zoom=6
name=Prague (demo)
attribution=Demo tiles from the bundled tile server
google_host=127.0.0.1:$port
CONF
echo "== A google job, $google/map.conf:"
cat "$google/map.conf"
echo
echo "== tessera -a"
run_tessera_in "$google" -a
echo
echo
echo "== tessera-inspect --export: MBTiles and PMTiles"
"$inspect" --export mbtiles "$google/prague.mbtiles" "$google"
"$inspect" --export pmtiles "$google/prague.pmtiles" "$google"
echo
echo "== Exports: $google/prague.mbtiles"
echo "            $google/prague.pmtiles"
