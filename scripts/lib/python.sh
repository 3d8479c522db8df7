# shellcheck shell=bash
# Debian's own interpreter runs the session code (scripts/lib/*.py); a fresh minimal system may not
# have it yet. Source it from an entry script.
if [ ! -x /usr/bin/python3 ]; then
  echo "run: installing python3"
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends python3
fi
