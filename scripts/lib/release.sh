# Sourced by the scripts: what differs between the Debian releases tapewatcher builds on. Every
# release-specific name (compiler version, package names, suites) is set here and nowhere else.
#
#   TW_DEB          12 or 13, used in package versions (…-1~deb12)
#   TW_CODENAME     bookworm or trixie
#   TW_CLANG        the clang / clang-format version of the release
#   TW_PACKAGES     what the build, the tests and the package check need from the release's main suite
#   TW_BACKPORTS    what has to come from <codename>-backports (empty on 13)
#   TW_LINT         1 where the format and clang-tidy checks run: the layout and the findings are those of
#                   clang-format and clang-tidy 14 (Debian 12); clang-format 19 lays out a lambda in a braced
#                   list differently, so one release is the reference

tw_release_load() {
  local os_release=${1:-/etc/os-release}
  local VERSION_CODENAME="" PRETTY_NAME="" ID=""
  # shellcheck disable=SC1090
  [ -r "$os_release" ] && . "$os_release"
  TW_CODENAME=${VERSION_CODENAME}
  case "$ID:$TW_CODENAME" in
    debian:bookworm)
      TW_DEB=12
      TW_CLANG=14
      TW_LINT=1
      TW_PACKAGES=(libboost1.81-dev golang-go clang-tidy-14)
      # bookworm's ngtcp2 0.12 never closes the streams a server opens.
      TW_BACKPORTS=(libngtcp2-dev libngtcp2-crypto-gnutls-dev)
      ;;
    debian:trixie)
      TW_DEB=13
      TW_CLANG=19
      TW_LINT=0
      TW_PACKAGES=(libboost-dev golang-go libngtcp2-dev libngtcp2-crypto-gnutls-dev)
      TW_BACKPORTS=()
      ;;
    *)
      echo "tapewatcher builds on Debian 12 (bookworm) and Debian 13 (trixie) only;" \
           "this system is ${PRETTY_NAME:-unknown} (from $os_release)" >&2
      return 1
      ;;
  esac
  TW_PACKAGES+=(
    build-essential cmake ninja-build pkg-config ccache mold git
    "clang-$TW_CLANG" "libclang-rt-$TW_CLANG-dev" "clang-format-$TW_CLANG"
    libssl-dev libsimdjson-dev libicu-dev libutf8proc-dev libgnutls28-dev libzstd-dev libtomlplusplus-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    golang-github-lucas-clemente-quic-go-dev golang-github-gorilla-websocket-dev golang-golang-x-sys-dev
    golang-github-klauspost-compress-dev
    tmux openssl procps util-linux iproute2 python3 ca-certificates zstd
    bash zsh fish
    dpkg-dev file man-db mandoc lintian devscripts mmdebstrap
  )
}

# The Debian archive this system's apt uses (the URI of the first entry for the release's main suite),
# so the chroots fetch from it and no mirror is named in the repository.
tw_mirror() {
  local uri=""
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk -v suite="$TW_CODENAME" 'BEGIN { RS=""; FS="\n" }
      { uris=""; ok=0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, u, /[ \t]+/); uris=u[1] }
          if ($i ~ /^Suites:/) { n=split($i, s, /[ \t]+/); for (j = 2; j <= n; j++) if (s[j] == suite) ok=1 }
        }
        if (ok && uris != "") { print uris; exit } }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk -v suite="$TW_CODENAME" '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit } }' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "no apt entry for $TW_CODENAME found in /etc/apt" >&2
    return 1
  fi
  echo "${uri%/}"
}
