#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    clang libclang-rt-14-dev             # fuzzing and the sanitizer runs
    zlib1g-dev libpcre2-dev libboost-dev nlohmann-json3-dev libsqlite3-dev libcli11-dev
    qt6-base-dev fonts-dejavu-core fonts-dejavu-extra   # the wizard's pages fit DejaVu Sans Condensed
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-format curl
    locales                              # en_US and tr_TR number formats for the tests
    pci.ids                              # makers and products of network adapters
)

# The locales whose number formats the tests pin, generated once from the locales package.
generate_locales() {
    local name as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    for name in en_US tr_TR; do
        if ! locale -a 2>/dev/null | grep -qix "${name}.utf-\?8"; then
            echo "setup: generating the locale ${name}.UTF-8"
            "${as_root[@]}" localedef -i "$name" -f UTF-8 "${name}.UTF-8"
        fi
    done
}

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} packages are installed"
    generate_locales
    exit 0
fi

echo "setup: installing ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    run_as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${run_as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
    "${run_as_root[@]}" apt-get update
    "${run_as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
generate_locales
