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
# A Wine prefix of its own, new at every run: a first install into a clean user profile, and no
# other program's Wine processes (a desktop without a display) in the way of the installer's window.
export MORVELTA_WINEPREFIX="$release/wine-instalador"
rm -rf "$MORVELTA_WINEPREFIX"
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
# Wine's desktop process of earlier runs without a display must be gone, or the installer's
# window would land on it.
timeout 60 wineserver -w

# /SILENT shows the progress window, so it needs a display: test.sh runs this script under
# xvfb-run, one display for the installer and the program it waits for.
run_setup() { timeout 180 wine "$setup" /SILENT >>"$release/installer-test.log" 2>&1; }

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
python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE marca (texto TEXT)")
db.execute("INSERT INTO marca VALUES (?)", ("dados do usuario",))
db.commit()' "$dest/vtex_clientes.db"
marca() { python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT texto FROM marca").fetchone()[0])' "$1" 2>/dev/null; }
printf 'versao antiga\n' >"$dest/morvelta.exe"
printf 'antigo\n' >"$dest/static/velho.txt"
run_setup
rc=$?
check $rc "/SILENT de novo atualiza (saída $rc)" "saída $rc"
cmp -s "$dest/morvelta.exe" "$release/morvelta.exe"
check $? "o programa foi substituído" "morvelta.exe instalado difere do construído"
check "$([ ! -e "$dest/static/velho.txt" ] && echo 0 || echo 1)" "static/ substituída inteira" \
  "static/velho.txt ficou"
check "$([ "$(marca "$dest/vtex_clientes.db")" = "dados do usuario" ] && echo 0 || echo 1)" \
  "os dados ao lado do programa ficaram" "vtex_clientes.db perdido ou mudado"

# The release program has no console: its output goes to morvelta_erro.log beside it.
rm -f "$dest/morvelta_erro.log"
timeout 60 wine "$dest/morvelta.exe" --version >/dev/null 2>&1
rc=$?
got="$(tr -d '\r' <"$dest/morvelta_erro.log" 2>/dev/null | tail -n 1)"
check "$([ "$rc" -eq 0 ] && [ "$got" = "$version" ] && echo 0 || echo 1)" \
  "o programa instalado responde --version ($got)" "saída $rc, registro '$got'"

# An update while the program runs (the updater starts the installer and the program ends 1.5 s
# later): the installer waits for the program to end, then replaces it and starts it again.
# A started program must not open a browser here: Wine's browser is set to a program that does
# nothing.
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d true /f >/dev/null 2>&1
wine "$dest/morvelta.exe" --no-browser --port 0 >/dev/null 2>&1 &
program=$!
for _ in $(seq 1 60); do
  grep -q 'Acesse:' "$dest/morvelta_erro.log" 2>/dev/null && break
  sleep 0.5
done
printf 'antigo\n' >"$dest/static/velho.txt"
run_setup &
installer=$!
sleep 5
check "$(kill -0 "$installer" 2>/dev/null && [ -e "$dest/static/velho.txt" ] && echo 0 || echo 1)" \
  "/SILENT espera o programa aberto terminar" "o instalador não esperou"
kill "$program" 2>/dev/null
wait "$program" 2>/dev/null
wait "$installer"
rc=$?
check "$([ "$rc" -eq 0 ] && [ ! -e "$dest/static/velho.txt" ] && echo 0 || echo 1)" \
  "/SILENT instala quando o programa termina" "saída $rc"
# The program started again: a process of the installed executable.
restarted=""
for _ in $(seq 1 20); do
  restarted="$(pgrep -f 'Programs.Morvelta.morvelta\.exe' | head -n1)"
  [ -n "$restarted" ] && break
  sleep 0.5
done
check "$([ -n "$restarted" ] && echo 0 || echo 1)" "o programa fechado pela atualização abre de novo" \
  "nenhum processo do programa instalado"
if [ -n "$restarted" ]; then kill "$restarted" 2>/dev/null; fi

# The uninstaller takes the program and leaves the data.
timeout 120 wine "$dest/Desinstalar.exe" /S "_?=$(winepath -w "$dest")" >/dev/null 2>&1
check "$([ ! -e "$dest/morvelta.exe" ] && [ ! -e "$dest/static" ] && [ ! -e "$menu" ] &&
  [ "$(marca "$dest/vtex_clientes.db")" = "dados do usuario" ] && echo 0 || echo 1)" \
  "a desinstalação tira o programa e deixa os dados" "$(ls "$dest" 2>&1 | tr '\n' ' ')"
timeout 60 wineserver -w
rm -rf "$MORVELTA_WINEPREFIX"
exit 0
