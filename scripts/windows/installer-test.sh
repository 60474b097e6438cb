#!/usr/bin/env bash
# The installer under Wine, as the updater starts it: "MorveltaSetup-<version>.exe /SILENT" into
# the user's programs folder, a second run over it (an update), the data beside the program
# kept, and the installed program's --version.
#   scripts/windows/installer-test.sh <Windows release build> <checks file>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
release="$(cd "$1" && pwd)"
checks="$2"
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

check() { # condition-status name [why]
  if [ "$1" -eq 0 ]; then
    echo "ok instalador: $2" | tee -a "$checks" | sed 's/^/  /'
  else
    echo "falhou instalador: $2: ${3:-}" | tee -a "$checks" | sed 's/^/  /'
  fi
}

version="$(sed -n 's/.*VERSAO_ATUAL = "\([^"]*\)".*/\1/p' "$root/src/common/runtime.h")"
setup="$release/MorveltaSetup-$version.exe"
echo "Instalador sob o Wine ($(basename "$setup"))"
if [ ! -f "$setup" ]; then
  check 1 "o instalador existe" "falta $setup"
  exit 0
fi
local_app="$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)"
dest="${local_app%/}/Programs/Morvelta"
menu="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)"
menu="${menu%/}/Microsoft/Windows/Start Menu/Programs/Morvelta.lnk"
rm -rf "$dest" "$menu"
# Wine's desktop process started by the queries above has no display; the installer's window
# must not land on it.
timeout 60 wineserver -w

# /SILENT shows the progress window, so it needs a display.
run_setup() { timeout 180 xvfb-run -a wine "$setup" /SILENT >>"$release/installer-test.log" 2>&1; }

run_setup
rc=$?
check $rc "/SILENT instala (saída $rc)" "saída $rc"
missing=""
for f in morvelta.exe static/logo.png static/morvelta.ico Desinstalar.exe; do
  [ -f "$dest/$f" ] || missing+=" $f"
done
check "$([ -z "$missing" ] && echo 0 || echo 1)" "arquivos em LOCALAPPDATA\\Programs\\Morvelta" \
  "faltam:$missing"
check "$([ -f "$menu" ] && echo 0 || echo 1)" "atalho no menu Iniciar" "sem $menu"

# An update: the data beside the program stays, the program's files are replaced.
printf 'dados do usuario\n' >"$dest/vtex_clientes.db"
printf 'versao antiga\n' >"$dest/morvelta.exe"
printf 'antigo\n' >"$dest/static/velho.txt"
run_setup
rc=$?
check $rc "/SILENT de novo atualiza (saída $rc)" "saída $rc"
cmp -s "$dest/morvelta.exe" "$release/morvelta.exe"
check $? "o programa foi substituído" "morvelta.exe instalado difere do construído"
check "$([ ! -e "$dest/static/velho.txt" ] && echo 0 || echo 1)" "static/ substituída inteira" \
  "static/velho.txt ficou"
check "$([ "$(cat "$dest/vtex_clientes.db" 2>/dev/null)" = "dados do usuario" ] && echo 0 || echo 1)" \
  "os dados ao lado do programa ficaram" "vtex_clientes.db perdido ou mudado"

# The release program has no console: its output goes to morvelta_erro.log beside it.
rm -f "$dest/morvelta_erro.log"
timeout 60 wine "$dest/morvelta.exe" --version >/dev/null 2>&1
rc=$?
got="$(tr -d '\r' <"$dest/morvelta_erro.log" 2>/dev/null | tail -n 1)"
check "$([ "$rc" -eq 0 ] && [ "$got" = "$version" ] && echo 0 || echo 1)" \
  "o programa instalado responde --version ($got)" "saída $rc, registro '$got'"

# The uninstaller takes the program and leaves the data.
timeout 120 wine "$dest/Desinstalar.exe" /S "_?=$(winepath -w "$dest")" >/dev/null 2>&1
check "$([ ! -e "$dest/morvelta.exe" ] && [ ! -e "$dest/static" ] && [ ! -e "$menu" ] &&
  [ -f "$dest/vtex_clientes.db" ] && echo 0 || echo 1)" \
  "a desinstalação tira o programa e deixa os dados" "$(ls "$dest" 2>&1 | tr '\n' ' ')"
timeout 60 wineserver -w
exit 0
