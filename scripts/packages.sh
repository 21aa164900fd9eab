#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that building, testing or running the door needs and
# that is missing. Sourced by the other scripts: ensure_packages "$@".
set -euo pipefail

ORVANE_BUILD_PACKAGES=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev libtelnet-dev)
ORVANE_TOOL_PACKAGES=(unzip zip p7zip-full arj lhasa unar lrzsz arc bzip2 xz-utils)
# What scripts/serve and the installed serving files run: the acceptor and the telnet daemon.
ORVANE_SERVE_PACKAGES=(socat inetutils-telnetd)
# What scripts/serve --ssh runs besides (only then: Debian's openssh-server starts a system sshd).
ORVANE_SSH_PACKAGES=(openssh-server openssh-client)
# The end-to-end tests also run the real servers and clients of remote callers: telnetd and the
# telnet client, sshd and ssh, and systemd-socket-activate (in systemd) for the installed units.
ORVANE_TEST_PACKAGES=(python3 python3-pexpect python3-pyte python3-pytest faketime socat telnet
                      inetutils-telnetd inetutils-telnet openssh-server openssh-client systemd)
ORVANE_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "These Debian packages are missing and I am not root: ${missing[*]}" >&2
      echo "Install them with: apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
    "${sudo[@]}" apt-get update </dev/null
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
  fi
}
