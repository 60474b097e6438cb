#!/usr/bin/env python3
"""Reads .xlsx files with openpyxl (an independent reader) and prints, as one JSON document,
what a user sees in each: document properties, sheets in order, and per sheet the frozen
pane, gridlines, merges, column widths, row heights, AutoFilter range, print settings and every cell that holds a value or a
style (value, fill, font, alignment, number format).

Usage: xlsx_dump.py FILE [FILE ...]  ->  {"FILE": {...}, ...}
"""
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def rgb(color):
    if color is None or color.type != "rgb" or not isinstance(color.rgb, str):
        return None
    return color.rgb[-6:].upper()


def cell_info(c):
    info = {}
    if c.value is not None:
        info["v"] = c.value
    f = c.fill
    if f is not None and f.patternType:
        info["fill"] = rgb(f.fgColor)
        info["pattern"] = f.patternType
    font = c.font
    info["bold"] = bool(font.b)
    info["italic"] = bool(font.i)
    info["size"] = float(font.sz) if font.sz is not None else None
    info["color"] = rgb(font.color) if font.color is not None else None
    al = c.alignment
    info["h"] = al.horizontal
    info["va"] = al.vertical
    info["wrap"] = bool(al.wrap_text)
    info["fmt"] = c.number_format
    return info


def dump(path):
    wb = openpyxl.load_workbook(path)
    p = wb.properties
    out = {
        "properties": {"creator": p.creator, "title": p.title, "subject": p.subject},
        "cell_formats": len(wb._cell_styles),
        "sheets": [],
    }
    for ws in wb.worksheets:
        widths = {}
        for key, dim in ws.column_dimensions.items():
            if dim.width is None or not dim.customWidth:
                continue
            lo, hi = dim.min or 0, dim.max or 0
            if lo and hi:
                for col in range(lo, hi + 1):
                    widths[get_column_letter(col)] = dim.width
            else:
                widths[key] = dim.width
        heights = {str(r): d.height for r, d in ws.row_dimensions.items() if d.height is not None}
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and not c.has_style:
                    continue
                cells[c.coordinate] = cell_info(c)
        out["sheets"].append({
            "name": ws.title,
            "freeze": ws.freeze_panes,
            "gridlines": bool(ws.sheet_view.showGridLines),
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "widths": widths,
            "heights": heights,
            "default_height": ws.sheet_format.defaultRowHeight,
            "max_row": ws.max_row,
            "autofilter": ws.auto_filter.ref,
            "print": {
                "orientation": ws.page_setup.orientation,
                "fit_to_page": bool(ws.sheet_properties.pageSetUpPr is not None
                                    and ws.sheet_properties.pageSetUpPr.fitToPage),
                # an absent fitToWidth / fitToHeight means 1 in the file format
                "fit_width": 1 if ws.page_setup.fitToWidth is None else ws.page_setup.fitToWidth,
                "fit_height": 1 if ws.page_setup.fitToHeight is None else ws.page_setup.fitToHeight,
                "title_rows": ws.print_title_rows,
            },
            "cells": cells,
        })
    return out


def main():
    result = {path: dump(path) for path in sys.argv[1:]}
    json.dump(result, sys.stdout, ensure_ascii=False, default=str)


if __name__ == "__main__":
    main()
