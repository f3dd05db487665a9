#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Run as root it installs
# what is missing; run as another user it only says what to install.
set -euo pipefail

# can-utils (log2asc, asc2log) and python3-can read and write the trace files our
# readers and writers are tested against (tests/trace).
# clang and its runtimes (libFuzzer) build the fuzz harnesses (fuzz/run.sh); CLI11 and
# nlohmann-json (header-only) parse the command lines and write the tool's JSON; dpkg-dev
# and the archive keyring let scripts/mingw-inih.sh fetch libinih's source package.
# --- network file: yaml-cpp reads the network files of the master library (master/src/network);
# scripts/mingw-yaml-cpp.sh cross-builds it from its source package with cmake.
# --- end network file
packages=(cmake ninja-build g++ make pkg-config googletest libgtest-dev libgmock-dev
          libbenchmark-dev libinih-dev libutfcpp-dev libconcurrentqueue-dev python3 python3-can
          can-utils
          clang libclang-rt-14-dev libcli11-dev nlohmann-json3-dev dpkg-dev debian-archive-keyring
          libyaml-cpp-dev)
# --- web page: the browser tests of `tavikcan web` (tests/web) drive Debian's headless
# Chromium with ChromeDriver from Debian's python3-selenium; fonts-liberation gives the
# screenshots readable text.
packages+=(chromium chromium-driver python3-selenium fonts-liberation)
# --- end web page
# --- web: `tavikcan web` serves its page with cpp-httplib (a shared library here, with
# pkg-config; its header wants OpenSSL's, zlib's and brotli's headers).
# The page's chart library comes from npm (web/package-lock.json): Debian's npm unless
# an npm is there already.
packages+=(libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev)
if ! command -v npm >/dev/null 2>&1; then
    packages+=(npm)
fi
# --- end web
# --- manual pages: man-db and groff render the programs' manual pages, mandoc lints them;
# bash-completion tells where completion scripts go and loads them (tests/man, tests/install).
packages+=(man-db groff-base mandoc bash-completion)
# --- end manual pages
# --- Debian packages: cpack's DEB generator reads file types with `file` and computes
# dependencies with dpkg-shlibdeps (dpkg-dev, above); the package tests (tests/debian)
# check the packages with lintian.
packages+=(file lintian)
# --- end Debian packages
# --- API reference: doxygen builds the reference of the public headers (docs/reference)
packages+=(doxygen)
# --- end API reference

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    :
elif [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi

# --- web: the page's npm packages, exactly as web/package-lock.json pins them (the build
# of `tavikcan web` takes uPlot from web/node_modules).
if [ ! -d "$(dirname "$0")/../web/node_modules/uplot" ]; then
    npm ci --prefix "$(dirname "$0")/../web" --no-audit --no-fund
fi
# --- end web
