# shellcheck shell=bash
# Sourced by the Windows test scripts: one Wine prefix under the libraries' cache, created once.
# Wine prints a line for every unimplemented corner; WINEDEBUG=-all keeps the tests' output
# readable. Mono and Gecko are never offered (mscoree, mshtml off): nothing here needs them and
# their installers would wait for a click.
cache_root="${MORVELTA_WIN_CACHE:-$HOME/.cache/morvelta-win}"
export WINEPREFIX="${MORVELTA_WINEPREFIX:-$cache_root/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparando o Wine em $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

# The Windows form of a Linux path (Wine's Z: drive is the Linux root).
winpath() { winepath -w "$1" 2>/dev/null; }
