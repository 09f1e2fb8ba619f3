#!/usr/bin/env bash
# Installs everything nimbrel needs to build, run and test on Debian bookworm.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(build-essential cmake zlib1g-dev libpng-dev libjpeg-dev
          libplist-dev pkg-config libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
          chromium chromium-driver nodejs ccache
          libpoppler-cpp-dev librsvg2-dev libcairo2-dev libheif-dev libtiff-dev)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# liblzfse is not packaged for bookworm; trixie's build installs cleanly on it. It is fetched
# through a throw-away apt configuration so the machine's own sources, lists and cache stay
# untouched.
lzfse_installed() {
    dpkg-query -W -f='${Status}' liblzfse-dev 2>/dev/null | grep -q 'install ok installed' &&
        [ -f /usr/include/lzfse.h ]
}
if ! lzfse_installed; then
    echo "setup: installing liblzfse from the next Debian release"
    T=$(mktemp -d)
    trap 'rm -rf "$T"' EXIT
    chmod 0755 "$T"
    mkdir -p "$T/lists/partial" "$T/cache/archives/partial" "$T/sources.list.d" "$T/debs"
    chown _apt "$T/lists/partial" "$T/debs" 2>/dev/null || true
    # The Debian mirror this machine is already configured with.
    MIRROR=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$MIRROR" ] || MIRROR=$(awk '$1 == "deb" && $3 ~ /^bookworm/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
    if [ -z "$MIRROR" ]; then
        echo "setup: no Debian mirror found in the apt configuration" >&2
        exit 1
    fi
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR trixie main" > "$T/sources.list"
    APT_OPTS=(-o "Dir::Etc::SourceList=$T/sources.list" -o "Dir::Etc::SourceParts=$T/sources.list.d"
              -o "Dir::State::Lists=$T/lists" -o "Dir::Cache=$T/cache" -o "Acquire::Languages=none")
    as_root apt-get "${APT_OPTS[@]}" -qq update
    (cd "$T/debs" && as_root apt-get "${APT_OPTS[@]}" -qq download liblzfse1 liblzfse-dev)
    as_root dpkg -i "$T"/debs/liblzfse1_*.deb "$T"/debs/liblzfse-dev_*.deb >/dev/null
fi
echo "setup: ready"
