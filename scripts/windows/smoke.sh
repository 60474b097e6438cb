#!/usr/bin/env bash
# The release morvelta.exe in demo mode under Wine (smoke.py drives it), the same session with the
# Linux program, and their documents compared part by part (compare.py). Both runs use the same
# fixed clock (MORVELTA_DEMO_AGORA), so they must give the same workbooks and deck.
#   scripts/windows/smoke.sh <Windows release build> <Linux morvelta, or empty> <checks file>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
release="$(cd "$1" && pwd)"
linux_exe="$2"
checks="$3"
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

export MORVELTA_DEMO_AGORA="${MORVELTA_DEMO_AGORA:-2026-09-12T15:00:00Z}"
work="$release/smoke"
rm -rf "$work"
mkdir -p "$work"
# The Linux program keeps its key file under XDG_CONFIG_HOME: a folder of this run, not the
# user's own.
export XDG_CONFIG_HOME="$work/config"

echo "Programa sob o Wine (modo demo, relógio em $MORVELTA_DEMO_AGORA)"
python3 "$here/smoke.py" "$checks" "$work/windows" windows -- wine "$release/morvelta.exe"
timeout 60 wineserver -w

if [ -z "$linux_exe" ]; then
  echo "pulado linux: o programa do Linux não foi indicado; documentos não comparados" >>"$checks"
  exit 0
fi
echo "O mesmo no programa do Linux ($linux_exe)"
python3 "$here/smoke.py" "$checks" "$work/linux" linux -- "$linux_exe"

echo "Documentos do Windows e do Linux, parte por parte"
for doc in pedidos.xlsx compras_por_cliente.xlsx vendas_skus.xlsx comparacao.xlsx ruptura.xlsx \
  ruptura.pptx; do
  if [ -f "$work/windows/$doc" ] && [ -f "$work/linux/$doc" ]; then
    python3 "$here/compare.py" "$checks" "$doc igual ao do Linux" "$work/windows/$doc" \
      "$work/linux/$doc"
  else
    echo "falhou $doc igual ao do Linux: falta em uma das execuções" >>"$checks"
  fi
done
exit 0
