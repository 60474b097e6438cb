#!/usr/bin/env bash
# Installs what the build and the tests need, only when missing, so a second call is quick.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

mapfile -t wanted < <(grep -v '^\s*#' scripts/debian-packages.txt | sed 's/\s*$//' | grep -v '^$')
if ! command -v npm >/dev/null 2>&1; then wanted+=(npm); fi

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing+=("$pkg") ;;
  esac
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Instalando pacotes: ${missing[*]}"
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null 2>&1; then
    echo "sudo não está instalado: instale os pacotes acima como root (apt-get install ...)" >&2
    exit 1
  fi
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages of the page (Chart.js) and of the browser tests, pinned in package.json.
# Debian 12's npm runs on node 18, and playwright-core releases after 1.61 refuse node 18.
if [ -f package.json ]; then
  if [ ! -f node_modules/.morvelta-stamp ] || [ package.json -nt node_modules/.morvelta-stamp ]; then
    npm install --no-audit --no-fund --loglevel=error
    touch node_modules/.morvelta-stamp
  fi
fi
