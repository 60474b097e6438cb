#!/bin/sh
# A stand-in for crontab(1) that keeps the table in the file "table" beside this script:
# "-l" prints it (failing as crontab does when there is none), "-" replaces it from stdin.
f="$(dirname "$0")/table"
case "$1" in
  -l) [ -f "$f" ] || { echo "no crontab for $(id -un)" >&2; exit 1; }; cat "$f" ;;
  -) cat > "$f" ;;
  *) echo "crontab: opcao desconhecida $1" >&2; exit 2 ;;
esac
