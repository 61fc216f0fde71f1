#!/usr/bin/env bash
# Installs the Debian packages that building and testing VANT need, when any
# is missing. As root it runs apt-get; otherwise it prints the line to run.
set -euo pipefail

# The build (GoogleTest too: the default build has the tests; the web
# status's HTTP server and JSON; libsystemd for the service's readiness;
# scdoc for the manual pages; Boost.Beast and OpenSSL for the web door, and
# npm, which fetches the terminal page's xterm.js as package-lock.json pins
# it; libssh for the SSH door); --test adds the tools the end-to-end tests
# drive (a terminal multiplexer, two real telnet clients, telnet and
# C-Kermit, which waits for answers to its option requests, OpenSSH's
# client and paramiko as SSH callers, DOSBox as a
# tunnel server, tshark as an independent decoder of the Ethernet frames, iproute2
# for the test LAN's namespaces and veth pair, promtool to check the metrics,
# headless Chromium with its driver and Selenium for the status page and
# the terminal page, websocket-client and openssl for the web door's calls) and
# those the package tests check with (systemd-analyze, man, dpkg-shlibdeps,
# lintian, and debootstrap with systemd-nspawn for a booted system);
# --fuzz adds clang, its fuzzer runtime and clang-format.
packages=(cmake ninja-build g++ make pkg-config libexpat1-dev libncurses-dev
          libgtest-dev libgmock-dev googletest libcpp-httplib-dev nlohmann-json3-dev
          libsystemd-dev scdoc zlib1g-dev libboost-dev libssl-dev libssh-dev)
# Any npm will do (a newer Node.js than Debian's may be installed by hand);
# Debian's only where there is none.
command -v npm >/dev/null 2>&1 || packages+=(npm)
for option in "$@"; do
    case "$option" in
        --test) packages+=(tmux telnet ckermit expect openssh-client python3-paramiko dosbox
                           tshark iproute2 prometheus chromium chromium-driver python3-selenium
                           python3-websocket openssl systemd man-db groff-base dpkg-dev lintian
                           debootstrap systemd-container) ;;
        --fuzz) packages+=(clang libclang-rt-14-dev clang-format) ;;
        *) echo "usage: scripts/deps.sh [--test] [--fuzz]" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "VANT needs these packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
