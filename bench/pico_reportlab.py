#!/usr/bin/python3
"""The peer of the page benchmark: what a user might write instead of the engine's PDF output.

Reads the engine's text dump (one block per page, one line per printed section) and draws the
same texts with ReportLab at the positions the page layout gives them. The dump carries no
coordinates, so each page is rebuilt on the layout's grid exactly as the engine lays it out:
sections stacked from the top of the content area in the order they printed, each item at its
offset inside its section, the baseline centred in the label's box, text cut at the box's right
edge. Lines, boxes and unnamed fixed texts come from the layout, as the engine draws them too.

Usage: pico_reportlab.py DUMP LAYOUTS_DIR MAIN_LAYOUT.json OUT.pdf
Prints one line: "paginas=N".
"""
import json
import os
import sys

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

FONT_DIRS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2",
             "/usr/share/fonts/truetype/liberation"]
FILES = {
    "DejaVu Sans": ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                    "DejaVuSans-BoldOblique.ttf"],
    "DejaVu Sans Condensed": ["DejaVuSansCondensed.ttf", "DejaVuSansCondensed-Bold.ttf",
                              "DejaVuSansCondensed-Oblique.ttf",
                              "DejaVuSansCondensed-BoldOblique.ttf"],
    "DejaVu Sans Mono": ["DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                         "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf"],
    "DejaVu Serif": ["DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf",
                     "DejaVuSerif-BoldItalic.ttf"],
    "DejaVu Serif Condensed": ["DejaVuSerifCondensed.ttf", "DejaVuSerifCondensed-Bold.ttf",
                               "DejaVuSerifCondensed-Italic.ttf",
                               "DejaVuSerifCondensed-BoldItalic.ttf"],
    "Liberation Sans": ["LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",
                        "LiberationSans-Italic.ttf", "LiberationSans-BoldItalic.ttf"],
    "Liberation Serif": ["LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
                         "LiberationSerif-Italic.ttf", "LiberationSerif-BoldItalic.ttf"],
    "Liberation Mono": ["LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf",
                        "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf"],
}
ALIASES = {"Sans": "DejaVu Sans", "Serif": "DejaVu Serif", "Mono": "DejaVu Sans Mono"}
SIZES = {"A4": (595.28, 841.89), "A3": (841.89, 1190.55), "Letter": (612, 792),
         "Legal": (612, 1008)}

_registered = {}


def font_name(family, style):
    bold = "bold" in style
    italic = "italic" in style
    idx = (1 if bold else 0) + (2 if italic else 0)
    key = (family, idx)
    if key not in _registered:
        fname = FILES[family][idx]
        path = next(os.path.join(d, fname) for d in FONT_DIRS
                    if os.path.exists(os.path.join(d, fname)))
        name = "%s-%d" % (family.replace(" ", ""), idx)
        pdfmetrics.registerFont(TTFont(name, path))
        _registered[key] = name
    return _registered[key]


class Layout:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            j = json.load(f)
        page = j.get("page", {})
        size = page.get("size", "A4")
        w, h = (size["width"], size["height"]) if isinstance(size, dict) else SIZES[size]
        if page.get("orientation") == "landscape" and not isinstance(size, dict):
            w, h = h, w
        self.w, self.h = w, h
        m = page.get("margins", {})
        self.top, self.left = m.get("top", 20), m.get("left", 20)
        aliases = dict(ALIASES)
        aliases.update(j.get("fonts", {}))
        df = j.get("defaultFont", {})
        dfam = aliases.get(df.get("family", "Sans"), df.get("family", "Sans"))
        dsize, dstyle = df.get("size", 8), df.get("style", [])
        self.sections = {}
        for s in j["sections"]:
            items = []
            for it in s.get("items", []):
                t = it["type"]
                if t in ("label", "text"):
                    fo = it.get("font", {})
                    fam = aliases.get(fo.get("family"), fo.get("family")) if "family" in fo \
                        else dfam
                    size_ = fo.get("size", dsize)
                    style = fo.get("style", dstyle)
                    it = dict(it, _font=font_name(fam, style), _size=size_,
                              _height=it.get("height", size_ * 1.25),
                              _underline="underline" in style)
                items.append(it)
            named = {it["name"]: it for it in items
                     if it["type"] in ("label", "text") and it.get("name")}
            self.sections[s["number"]] = (s["height"], items, named)


def unescape(v):
    return v.replace("\\n", "\n").replace("\\r", "\r").replace("\\t", "\t")


def draw_text(c, it, text, ox, oy, h):
    if not text:
        return
    font, size = it["_font"], it["_size"]
    width = it["width"]
    total = pdfmetrics.stringWidth(text, font, size)
    if total > width + 0.01:  # cut at the box's right edge, as the engine does
        while text and pdfmetrics.stringWidth(text, font, size) > width + 0.01:
            text = text[:-1]
        total = pdfmetrics.stringWidth(text, font, size)
        x = ox + it["x"]
    elif it.get("align") == "right":
        x = ox + it["x"] + width - total
    elif it.get("align") == "center":
        x = ox + it["x"] + (width - total) / 2
    else:
        x = ox + it["x"]
    asc, desc = pdfmetrics.getAscentDescent(font, size)
    base = oy + it["y"] + (it["_height"] - (asc - desc)) / 2 + asc
    c.setFont(font, size)
    c.drawString(x, h - base, text)
    if it["_underline"] and total > 0:
        c.setLineWidth(size * 0.06)
        c.line(x, h - base - size * 0.12, x + total, h - base - size * 0.12)


def draw_section(c, lay, number, values, y, page_no):
    height, items, _ = lay.sections[number]
    ox, oy, h = lay.left, lay.top + y, lay.h
    for it in items:
        t = it["type"]
        if t == "line":
            th = it.get("thickness", 0.5)
            if th > 0:
                c.setLineWidth(th)
                c.line(ox + it["x1"], h - oy - it["y1"], ox + it["x2"], h - oy - it["y2"])
        elif t == "box":
            th, fill = it.get("thickness", 0.5), it.get("fill")
            if fill is not None:
                c.setFillGray(fill)
                c.rect(ox + it["x"], h - oy - it["y"] - it["height"], it["width"], it["height"],
                       stroke=0, fill=1)
                c.setFillGray(0)
            if th > 0:
                c.setLineWidth(th)
                c.rect(ox + it["x"], h - oy - it["y"] - it["height"], it["width"], it["height"],
                       stroke=1, fill=0)
    for it in items:
        if it["type"] not in ("label", "text") or not it.get("visible", True):
            continue
        if it.get("name"):
            text = values.get(it["name"], "")
        else:
            text = it.get("text", "").replace("@PageNo", str(page_no))
        draw_text(c, it, text, ox, oy, h)
    return height


def main():
    dump, layouts_dir, main_layout, out = sys.argv[1:5]
    layouts = {None: Layout(main_layout)}
    c = canvas.Canvas(out, pageCompression=1)
    pages = 0
    lay, y, page_no, open_page = None, 0.0, 0, False
    with open(dump, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("== P"):
                if open_page:
                    c.showPage()
                head = line[3:-3]
                module = head[head.index("[") + 1:head.index("]")] if "[" in head else None
                if module not in layouts:
                    layouts[module] = Layout(os.path.join(layouts_dir, module + ".json"))
                lay = layouts[module]
                c.setPageSize((lay.w, lay.h))
                page_no = int(head[head.index("nº ") + 3:head.index(")")])
                y, open_page = 0.0, True
                pages += 1
            elif line.startswith("["):
                end = line.index("]")
                number = int(line[1:end])
                values = {}
                rest = line[end + 2:]
                if rest:
                    for part in rest.split(" | "):
                        k, _, v = part.partition("=")
                        values[k] = unescape(v)
                y += draw_section(c, lay, number, values, y, page_no)
    if open_page:
        c.showPage()
    c.save()
    print("paginas=%d" % pages)


if __name__ == "__main__":
    main()
