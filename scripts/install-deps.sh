#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are skipped, apt-get update runs at most once.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  clang-format # make format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  gcovr # make coverage: line and branch coverage per library
  # foundation
  nlohmann-json3-dev libplist-utils libicu-dev uuid-dev
  # security, http, xml, compression, storage
  libssl-dev libcurl4-openssl-dev libexpat1-dev zlib1g-dev libsqlite3-dev sqlite3
  # voice-effect engine
  libfftw3-dev libboost-dev libabsl-dev
  # audio, ui
  libsdl2-dev libopenal-dev libcairo2-dev libpango1.0-dev libmp3lame-dev
  libjpeg-dev fonts-dejavu-core # ui: JPEG pictures, the font text is drawn in
  fonts-wqy-microhei            # ui: Chinese, Japanese and Korean text (DejaVu has none of their characters)
  liblitehtml-dev               # ui: the web view lays pages out with their styles and pictures
  libseccomp-dev                # ui: the page process's syscall filter
  libx11-dev                    # ui: the window host waits on the X connection while at rest
  xvfb xauth                    # ui: the window test runs under a virtual X server
  libsamplerate0-dev # audio: rate conversion for the simulated microphone and speaker
  libmpg123-dev      # audio: MP3 sounds of the players
  python3-cairo      # resources/make-pictures.py draws the pictures (not needed to build)
  # tag manager containers
  protobuf-compiler libprotobuf-dev
  # TLS tests: the openssl tool makes test certificates; the CA bundle anchors trust
  openssl ca-certificates
  # tools the tests drive: sounds, network namespaces, reference clients
  espeak-ng sox libsox-fmt-all iproute2 util-linux python3 curl
  gdb # the suites' watchdog prints a hung test's threads' stacks with it
  # the voice-message demo step reads the local servers' JSON records
  jq
  # reference pitch shifter the voice-effect benchmark compares against
  rubberband-cli
  # the pitch shifter's described algorithm, written again for the voice-effect benchmark (bench/vfx/pitch_reference.py)
  python3-numpy
  # the HTTP benchmark's static server (a process of its own on loopback)
  nginx-light
  # benchmarks count instructions under callgrind, the web layout's between its own marks (its client requests)
  valgrind
  # reference digests for the cloud core tests (openssl dgst)
  openssl
  # an independent DNS client that reads the multicast DNS records of a mesh node
  bind9-dnsutils
  # loads the machine while the suites run, to find tests that depend on timing
  stress-ng
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"
