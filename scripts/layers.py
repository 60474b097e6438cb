#!/usr/bin/env python3
"""The layer rule: a module includes, and links, only modules of lower layers. The layers are
the chain under "## Layers" in docs/ARCHITECTURE.md ("common → model, ooxml → ..."; modules
between two arrows share a layer and do not use each other). Product code only: a module's
tests may use what their TEST_DEPS bring.

    scripts/layers.py        exits 1 and names each violation
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
src = root / "src"
modules = {p.name for p in src.iterdir() if (p / "CMakeLists.txt").exists()}

doc = (root / "docs" / "ARCHITECTURE.md").read_text(encoding="utf-8")
section = doc[doc.index("## Layers"):]
lines = section.splitlines()
first = next(i for i, line in enumerate(lines) if "→" in line)
chain = " ".join(lines[first:lines.index("", first)])
layer = {}
for level, group in enumerate(chain.split("→")):
    for name in group.split(","):
        layer[name.strip().strip("`")] = level

problems = [f"{m}: in no layer of docs/ARCHITECTURE.md" for m in sorted(modules - layer.keys())]


def check(mod, used, where, verb):
    if used in modules and used != mod and used in layer and layer[used] >= layer[mod]:
        problems.append(f"{where}: {verb} {used}, not below {mod}")


include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
for mod in sorted(modules & layer.keys()):
    for f in sorted((src / mod).rglob("*")):
        if f.suffix not in (".h", ".cpp") or "tests" in f.relative_to(src / mod).parts:
            continue
        for used in sorted(set(include.findall(f.read_text(encoding="utf-8", errors="replace")))):
            check(mod, used, f.relative_to(root), "includes")
    deps = (src / mod / "CMakeLists.txt").read_text(encoding="utf-8").split("TEST_DEPS")[0]
    for used in sorted(set(re.findall(r"\bmorvelta_([a-z_]+)", deps))):
        check(mod, used, f"src/{mod}/CMakeLists.txt", "links")

for p in problems:
    print("  camada: " + p, file=sys.stderr)
if problems:
    print("Regra das camadas violada (docs/ARCHITECTURE.md, Layers).", file=sys.stderr)
    sys.exit(1)
print(f"camadas: {len(modules)} modulos, cada um usando so camadas abaixo")
