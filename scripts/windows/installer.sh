#!/usr/bin/env bash
# Builds the Windows installer from a cross build's folder (morvelta.exe and static/ inside):
#   scripts/windows/installer.sh build-win
# writes build-win/MorveltaSetup-<version>.exe, the file name the update manifest's
# installer_url points at, with the version of the program (VERSAO_ATUAL).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: installer.sh <build folder>}" && pwd)"

version="$(sed -n 's/.*VERSAO_ATUAL = "\([^"]*\)".*/\1/p' "$root/src/common/runtime.h")"
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "versão do programa não encontrada em src/common/runtime.h ('$version')" >&2
  exit 1
fi
for f in morvelta.exe static/morvelta.ico; do
  if [ ! -f "$build/$f" ]; then
    echo "falta $build/$f: rode 'make windows'" >&2
    exit 1
  fi
done

out="$build/MorveltaSetup-$version.exe"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DBUILD_DIR="$build" -DOUTFILE="$out" \
  "$here/morvelta.nsi"
echo "$out"
