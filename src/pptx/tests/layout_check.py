#!/usr/bin/env python3
"""Checks where the words of a deck landed once LibreOffice drew it: reads the shapes of the
.pptx (text boxes and table cells, with their frames) with the standard library and the word
boxes of its PDF (`pdftotext -bbox-layout`), and lists every word that leaves the slide, leaves
its own shape's frame, or covers a word of another shape.

Usage: layout_check.py DECK.pptx DECK.bbox.html   (prints JSON: pages, words, problems)
"""
import html.parser
import json
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "p": "http://schemas.openxmlformats.org/presentationml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
}
R_ID = "{%s}id" % NS["r"]
EMU_PER_PT = 12700.0
# A word may stand this far (points) past its shape's frame: the viewer's rounding and the last
# line's leading. Vertically also a tenth of the word's height: pdftotext's word boxes span the
# font's whole bounding box (Carlito's reaches 4 points above the line at 48 points).
OUTSIDE_TOL = 2.0
OUTSIDE_TOL_HEIGHT = 0.1
# Two words of different shapes may touch, not cover each other by more than this (points).
OVERLAP_TOL = 0.5


def slides_of(path):
    z = zipfile.ZipFile(path)
    pres = ET.fromstring(z.read("ppt/presentation.xml"))
    rels = ET.fromstring(z.read("ppt/_rels/presentation.xml.rels"))
    target = {r.get("Id"): r.get("Target") for r in rels.findall("rel:Relationship", NS)}
    size = pres.find("p:sldSz", NS)
    page = (int(size.get("cx")) / EMU_PER_PT, int(size.get("cy")) / EMU_PER_PT)
    out = []
    for s in pres.findall("p:sldIdLst/p:sldId", NS):
        part = posixpath.normpath(posixpath.join("ppt", target[s.get(R_ID)]))
        out.append(shapes_of(ET.fromstring(z.read(part))))
    return page, out


def rect(xfrm):
    off, ext = xfrm.find("a:off", NS), xfrm.find("a:ext", NS)
    x, y = int(off.get("x")) / EMU_PER_PT, int(off.get("y")) / EMU_PER_PT
    return (x, y, x + int(ext.get("cx")) / EMU_PER_PT, y + int(ext.get("cy")) / EMU_PER_PT)


def words_of(body):
    words = []
    for p in body.findall("a:p", NS):
        words += "".join(t.text or "" for t in p.findall(".//a:t", NS)).split()
    return words


def shapes_of(root):
    shapes = []  # (name, frame, words)
    tree = root.find("p:cSld/p:spTree", NS)
    for i, sp in enumerate(tree):
        tag = sp.tag.split("}")[1]
        if tag == "sp":
            body = sp.find("p:txBody", NS)
            if body is not None:
                shapes.append(("shape %d" % i, rect(sp.find("p:spPr/a:xfrm", NS)),
                               words_of(body)))
        elif tag == "graphicFrame":
            tbl = sp.find("a:graphic/a:graphicData/a:tbl", NS)
            if tbl is None:
                continue
            x0, y0, _, _ = rect(sp.find("p:xfrm", NS))
            cols = [int(c.get("w")) / EMU_PER_PT for c in tbl.findall("a:tblGrid/a:gridCol", NS)]
            y = y0
            for r, tr in enumerate(tbl.findall("a:tr", NS)):
                h = int(tr.get("h")) / EMU_PER_PT
                x = x0
                for c, tc in enumerate(tr.findall("a:tc", NS)):
                    w = cols[c] if c < len(cols) else 0
                    shapes.append(("table %d row %d cell %d" % (i, r, c), (x, y, x + w, y + h),
                                   words_of(tc.find("a:txBody", NS))))
                    x += w
                y += h
    return shapes


class Words(html.parser.HTMLParser):
    """The pages of `pdftotext -bbox-layout` and the boxes of their words."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.pages, self.cur = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "page":
            self.pages.append([])
        elif tag == "word":
            self.cur = [float(a["xmin"]), float(a["ymin"]), float(a["xmax"]), float(a["ymax"]), ""]

    def handle_data(self, data):
        if self.cur is not None:
            self.cur[4] += data

    def handle_endtag(self, tag):
        if tag == "word" and self.cur is not None:
            self.pages[-1].append(tuple(self.cur[:4]) + (self.cur[4].strip(),))
            self.cur = None


def inside(box, frame, tol, tol_y=None):
    tol_y = tol if tol_y is None else tol_y
    return (box[0] >= frame[0] - tol and box[1] >= frame[1] - tol_y and box[2] <= frame[2] + tol
            and box[3] <= frame[3] + tol_y)


def fmt(box):
    return "(%s)" % ", ".join("%.1f" % v for v in box)


def owner(word, shapes):
    """The shape a rendered word belongs to: among those whose text holds it, the one whose frame
    holds its centre, else the nearest."""
    text = word[4]
    cands = [s for s in shapes if any(text in w for w in s[2])]
    if not cands:
        return None
    cx, cy = (word[0] + word[2]) / 2, (word[1] + word[3]) / 2

    def distance(s):
        f = s[1]
        dx = max(f[0] - cx, 0, cx - f[2])
        dy = max(f[1] - cy, 0, cy - f[3])
        return dx * dx + dy * dy

    return min(cands, key=distance)


def main(pptx, bbox):
    page, slides = slides_of(pptx)
    parser = Words()
    with open(bbox, encoding="utf-8") as f:
        parser.feed(f.read())
    problems = []
    count = 0
    if len(parser.pages) != len(slides):
        problems.append("%d pages for %d slides" % (len(parser.pages), len(slides)))
    for n, (words, shapes) in enumerate(zip(parser.pages, slides), start=1):
        placed = []
        for w in words:
            count += 1
            where = "slide %d: %r" % (n, w[4])
            if not inside(w, (0, 0, page[0], page[1]), OVERLAP_TOL):
                problems.append(where + " leaves the slide")
            s = owner(w, shapes)
            if s is None:
                problems.append(where + " is in no shape's text")
                continue
            tol_y = OUTSIDE_TOL + OUTSIDE_TOL_HEIGHT * (w[3] - w[1])
            if not inside(w, s[1], OUTSIDE_TOL, tol_y):
                problems.append("%s leaves its frame (%s): word %s, frame %s"
                                % (where, s[0], fmt(w[:4]), fmt(s[1])))
            placed.append((w, s[0]))
        for i in range(len(placed)):
            a, sa = placed[i]
            for b, sb in placed[i + 1:]:
                if sa == sb:
                    continue
                if (min(a[2], b[2]) - max(a[0], b[0]) > OVERLAP_TOL
                        and min(a[3], b[3]) - max(a[1], b[1]) > OVERLAP_TOL):
                    problems.append("slide %d: %r (%s) covers %r (%s)" % (n, a[4], sa, b[4], sb))
    print(json.dumps({"pages": len(parser.pages), "words": count, "problems": problems},
                     ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
