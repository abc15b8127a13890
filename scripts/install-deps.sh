#!/usr/bin/env bash
# Installs the Debian 12 packages that Tolvane needs to build, test and run.
# This is the one list of them; nothing else installs anything.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-qpa-plugins libgl-dev
    nlohmann-json3-dev rapidjson-dev
    libxlsxwriter-dev
    libzip-dev
    libfreexl-dev
    libdtl-dev
    libcairo2-dev libpango1.0-dev libharfbuzz-dev zlib1g-dev libqpdf-dev
    libbenchmark-dev
    python3 python3-openpyxl
    poppler-utils
    patch
    fonts-dejavu-core fonts-noto-color-emoji
    clang libclang-rt-14-dev
    dpkg-dev file appstream desktop-file-utils bash-completion
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "Missing packages. Run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
