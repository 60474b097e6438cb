#!/usr/bin/env python3
"""Compares two OOXML documents (workbook or deck) part by part.

    compare.py <checks file> <label> <document A> <document B>

Both are unzipped; the lists of parts must match and every part must have the same bytes.
Appends "ok <label>" or "falhou <label>: <the parts that differ>" to the checks file. The zip
containers themselves may differ (compression level, timestamps of entries): only the parts
are what a reader sees.
"""
import io
import sys
import zipfile

checks_file, label, path_a, path_b = sys.argv[1:5]


def first_difference(a: bytes, b: bytes) -> str:
    i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
    lo = max(0, i - 60)
    return (f"byte {i}: {a[lo:i + 60].decode(errors='replace')!r} / "
            f"{b[lo:i + 60].decode(errors='replace')!r}")


def compare(za, zb, prefix, problems):
    """Parts compared by bytes; an embedded document (a chart's workbook) part by part."""
    same = 0
    parts_a, parts_b = set(za.namelist()), set(zb.namelist())
    for p in sorted(parts_a - parts_b):
        problems.append(f"{prefix}{p} só no primeiro")
    for p in sorted(parts_b - parts_a):
        problems.append(f"{prefix}{p} só no segundo")
    for p in sorted(parts_a & parts_b):
        a, b = za.read(p), zb.read(p)
        if a == b:
            same += 1
        elif a[:2] == b[:2] == b"PK":
            with zipfile.ZipFile(io.BytesIO(a)) as ia, zipfile.ZipFile(io.BytesIO(b)) as ib:
                same += compare(ia, ib, f"{prefix}{p}/", problems)
        else:
            problems.append(f"{prefix}{p} difere ({first_difference(a, b)})")
    return same


problems = []
try:
    with zipfile.ZipFile(path_a) as za, zipfile.ZipFile(path_b) as zb:
        same = compare(za, zb, "", problems)
except (OSError, zipfile.BadZipFile) as e:
    problems.append(str(e))
    same = 0

if problems:
    line = f"falhou {label}: " + "; ".join(problems[:5])
    if len(problems) > 5:
        line += f" (e mais {len(problems) - 5})"
else:
    line = f"ok {label} ({same} partes iguais)"
print("  " + line, flush=True)
with open(checks_file, "a", encoding="utf-8") as f:
    f.write(line.replace("\n", " ") + "\n")
sys.exit(1 if problems else 0)
