# Sourced by the scripts that install Debian packages (the scripts/setup-* ones and the
# packaging scripts).
#   qo_apt_missing PACKAGE...   the PACKAGEs that are not installed, one a line
#   qo_apt_install PACKAGE...   installs those that are missing: apt-get update first, then
#                               apt-get install without recommends, through sudo when not root;
#                               says "NAME: installing ..." first, nothing when all are there
# shellcheck shell=bash
[ -n "${QO_LIB_APT:-}" ] && return 0
QO_LIB_APT=1
. "$(dirname "${BASH_SOURCE[0]}")/base.sh"

qo_apt_missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

qo_apt_install() {
  local missing sudo_cmd=()
  mapfile -t missing < <(qo_apt_missing "$@")
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo_cmd=(sudo)
    else
      echo "$QO_NAME: run as root or install sudo; packages needed: ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "$QO_NAME: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}"
}
