#!/usr/bin/env python3
"""Opens a .pptx with the standard library (zipfile, ElementTree) and openpyxl, checks what
PowerPoint refuses, and prints a JSON summary of the deck for the tests to assert on.

Usage: pptx_check.py DECK.pptx   (exit status 1 and "problems" listed when the package is bad)
"""
import io
import json
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

NS = {
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "p": "http://schemas.openxmlformats.org/presentationml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "ct": "http://schemas.openxmlformats.org/package/2006/content-types",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "dc": "http://purl.org/dc/elements/1.1/",
}
R_ID = "{%s}id" % NS["r"]
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def rels_name(part):
    d, f = posixpath.split(part)
    return posixpath.join(d, "_rels", f + ".rels")


def main(path):
    problems = []
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    xml = {}
    for n in names:
        if n.endswith(".xml") or n.endswith(".rels"):
            try:
                xml[n] = ET.fromstring(z.read(n))
            except ET.ParseError as e:
                problems.append("not well formed: %s (%s)" % (n, e))

    types = xml.get("[Content_Types].xml")
    defaults, overrides = {}, {}
    if types is None:
        problems.append("no [Content_Types].xml")
    else:
        for d in types.findall("ct:Default", NS):
            defaults[d.get("Extension").lower()] = d.get("ContentType")
        for o in types.findall("ct:Override", NS):
            overrides[o.get("PartName").lstrip("/")] = o.get("ContentType")
    for n in names:
        if n == "[Content_Types].xml" or n.endswith("/"):
            continue
        if n not in overrides and n.rsplit(".", 1)[-1].lower() not in defaults:
            problems.append("no content type: " + n)
    for o in overrides:
        if o not in names:
            problems.append("override for a missing part: " + o)

    # every relationship target exists
    rels = {}
    for n in names:
        if not n.endswith(".rels"):
            continue
        src = n.replace("_rels/", "")[: -len(".rels")]
        base = posixpath.dirname(src)
        ids = set()
        out = {}
        for r in xml[n].findall("rel:Relationship", NS):
            rid = r.get("Id")
            if rid in ids:
                problems.append("duplicate relationship id %s in %s" % (rid, n))
            ids.add(rid)
            if r.get("TargetMode") == "External":
                out[rid] = (r.get("Type"), r.get("Target"), True)
                continue
            target = posixpath.normpath(posixpath.join(base, r.get("Target")))
            if target not in names:
                problems.append("missing target %s of %s" % (target, n))
            out[rid] = (r.get("Type"), target, False)
        rels[src] = out

    pres = xml["ppt/presentation.xml"]
    prels = rels.get("ppt/presentation.xml", {})
    size = pres.find("p:sldSz", NS)
    slides = []
    for s in pres.findall("p:sldIdLst/p:sldId", NS):
        slides.append(prels[s.get(R_ID)][1])

    def check_rids(part, root):
        for el in root.iter():
            for k, v in el.attrib.items():
                if k.startswith("{%s}" % NS["r"]) and v not in rels.get(part, {}):
                    problems.append("%s refers to unknown relationship %s" % (part, v))

    summary = {"slide_size": [int(size.get("cx")), int(size.get("cy"))], "slides": []}
    for part in slides:
        root = xml[part]
        check_rids(part, root)
        ids = [int(e.get("id")) for e in root.iter("{%s}cNvPr" % NS["p"])]
        if len(ids) != len(set(ids)):
            problems.append("shape ids repeat in " + part)
        srels = rels.get(part, {})
        bg = root.find("p:cSld/p:bg/p:bgPr/a:solidFill/a:srgbClr", NS)
        shapes = []
        for sp in root.find("p:cSld/p:spTree", NS):
            tag = sp.tag.split("}")[1]
            if tag == "sp":
                off = sp.find("p:spPr/a:xfrm/a:off", NS)
                ext = sp.find("p:spPr/a:xfrm/a:ext", NS)
                runs = sp.findall(".//a:r", NS)
                paras = ["".join(t.text or "" for t in p.findall(".//a:t", NS))
                         for p in sp.findall("p:txBody/a:p", NS)]
                rpr = runs[0].find("a:rPr", NS) if runs else None
                fill = rpr.find("a:solidFill/a:srgbClr", NS) if rpr is not None else None
                fonts = {r.find("a:rPr/a:latin", NS).get("typeface") for r in runs
                         if r.find("a:rPr/a:latin", NS) is not None}
                shapes.append({
                    "kind": "text", "text": "\n".join(paras),
                    "box": [int(off.get("x")), int(off.get("y")), int(ext.get("cx")), int(ext.get("cy"))],
                    "size": int(rpr.get("sz")) if rpr is not None and rpr.get("sz") else None,
                    "bold": rpr.get("b") == "1" if rpr is not None else False,
                    "color": fill.get("val") if fill is not None else None,
                    "fonts": sorted(fonts), "runs_without_font": sum(
                        1 for r in runs if r.find("a:rPr/a:latin", NS) is None),
                })
            elif tag == "graphicFrame":
                off = sp.find("p:xfrm/a:off", NS)
                ext = sp.find("p:xfrm/a:ext", NS)
                box = [int(off.get("x")), int(off.get("y")), int(ext.get("cx")), int(ext.get("cy"))]
                chart = sp.find(".//c:chart", NS)
                tbl = sp.find(".//a:tbl", NS)
                if chart is not None:
                    shapes.append({"kind": "chart", "box": box,
                                   **chart_summary(z, xml, rels, srels[chart.get(R_ID)][1], problems)})
                elif tbl is not None:
                    shapes.append({"kind": "table", "box": box, **table_summary(tbl, srels)})
        notes = None
        for rid, (typ, target, ext) in srels.items():
            if typ == REL + "notesSlide":
                nroot = xml[target]
                back = [t for (ty, t, e) in rels.get(target, {}).values() if ty == REL + "slide"]
                if back != [part]:
                    problems.append("notes %s do not link back to %s" % (target, part))
                body = [sp for sp in nroot.iter("{%s}sp" % NS["p"])
                        if sp.find(".//p:ph", NS) is not None and sp.find(".//p:ph", NS).get("type") == "body"]
                notes = "\n".join("".join(t.text or "" for t in p.findall(".//a:t", NS))
                                  for p in body[0].findall("p:txBody/a:p", NS))
        summary["slides"].append({"part": part, "background": bg.get("val") if bg is not None else None,
                                  "shapes": shapes, "notes": notes})

    themes = []
    for n in sorted(names):
        if n.startswith("ppt/theme/"):
            cs = xml[n].find("a:themeElements/a:clrScheme", NS)
            themes.append({"hlink": cs.find("a:hlink/a:srgbClr", NS).get("val"),
                           "folHlink": cs.find("a:folHlink/a:srgbClr", NS).get("val")})
    summary["themes"] = themes
    core = xml["docProps/core.xml"]
    summary["core"] = {k: (core.find(k, NS).text if core.find(k, NS) is not None else None)
                       for k in ("dc:title", "dc:subject", "dc:creator")}
    summary["problems"] = problems
    print(json.dumps(summary, ensure_ascii=False))
    return 1 if problems else 0


def table_summary(tbl, srels):
    cols = [int(g.get("w")) for g in tbl.findall("a:tblGrid/a:gridCol", NS)]
    pr = tbl.find("a:tblPr", NS)
    rows = []
    for tr in tbl.findall("a:tr", NS):
        cells = []
        for tc in tr.findall("a:tc", NS):
            runs = tc.findall(".//a:r", NS)
            rpr = runs[0].find("a:rPr", NS) if runs else None
            link = rpr.find("a:hlinkClick", NS) if rpr is not None else None
            fill = tc.find("a:tcPr/a:solidFill/a:srgbClr", NS)
            color = rpr.find("a:solidFill/a:srgbClr", NS) if rpr is not None else None
            borders = [(b.tag.split("}")[1], int(b.get("w")), b.find("a:solidFill/a:srgbClr", NS).get("val"))
                       for b in tc.find("a:tcPr", NS) if b.tag.split("}")[1].startswith("ln")]
            cells.append({
                "text": "\n".join("".join(t.text or "" for t in p.findall(".//a:t", NS))
                                  for p in tc.findall("a:txBody/a:p", NS)),
                "fill": fill.get("val") if fill is not None else None,
                "color": color.get("val") if color is not None else None,
                "bold": rpr.get("b") == "1" if rpr is not None else False,
                "align": tc.find("a:txBody/a:p/a:pPr", NS).get("algn"),
                "link": srels[link.get(R_ID)][1] if link is not None else None,
                "borders": borders,
            })
        rows.append({"h": int(tr.get("h")), "cells": cells})
    return {"columns": cols, "rows": rows, "firstRow": pr.get("firstRow"), "bandRow": pr.get("bandRow")}


def chart_summary(z, xml, rels, part, problems):
    root = xml[part]
    plot = root.find("c:chart/c:plotArea", NS)
    kinds = [e.tag.split("}")[1] for e in plot if e.tag.endswith("Chart")]
    chart = plot.find("c:" + kinds[0], NS)
    out = {"type": kinds[0], "series": [], "categories": []}
    if kinds[0] == "doughnutChart":
        out["hole"] = int(chart.find("c:holeSize", NS).get("val"))
    else:
        out["grouping"] = chart.find("c:grouping", NS).get("val")
        out["gap"] = int(chart.find("c:gapWidth", NS).get("val"))
        mx = plot.find("c:valAx/c:scaling/c:max", NS)
        out["max"] = float(mx.get("val")) if mx is not None else None
        out["axes_deleted"] = [a.find("c:delete", NS).get("val") for a in plot if a.tag.endswith("Ax")]
    ml = plot.find("c:layout/c:manualLayout", NS)
    if ml is not None:
        out["layout"] = {e.tag.split("}")[1]: e.get("val") for e in ml}
    out["layout_first"] = plot[0].tag.endswith("layout")
    for ser in chart.findall("c:ser", NS):
        out["categories"] = [v.text for v in ser.findall("c:cat//c:pt/c:v", NS)]
        color = ser.find("c:spPr/a:solidFill/a:srgbClr", NS)
        out["series"].append({
            "name": ser.find("c:tx//c:v", NS).text,
            "values": [float(v.text) for v in ser.findall("c:val//c:pt/c:v", NS)],
            "color": color.get("val") if color is not None else None,
            "points": [p.find("c:spPr/a:solidFill/a:srgbClr", NS).get("val") for p in ser.findall("c:dPt", NS)],
            "ref": ser.find("c:val/c:numRef/c:f", NS).text,
        })
    ext = root.find("c:externalData", NS)
    if ext is None:
        problems.append("chart without embedded workbook: " + part)
        return out
    typ, target, _ = rels[part][ext.get(R_ID)]
    if typ != REL + "package" or target not in z.namelist():
        problems.append("chart workbook missing: " + part)
        return out
    wb = openpyxl.load_workbook(io.BytesIO(z.read(target)))
    ws = wb.worksheets[0]
    out["workbook"] = [[c for c in row] for row in ws.iter_rows(values_only=True)]
    # the cached numbers and the workbook agree cell by cell
    for j, s in enumerate(out["series"]):
        col = [row[j + 1] for row in out["workbook"][1:]]
        if col != s["values"] or out["workbook"][0][j + 1] != s["name"]:
            problems.append("workbook of %s differs from series %s" % (part, s["name"]))
    if [row[0] for row in out["workbook"][1:]] != out["categories"]:
        problems.append("workbook of %s differs from categories" % part)
    return out


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
