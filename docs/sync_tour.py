#!/usr/bin/env python3
"""Copies the tour's programs and their expected output into the pages.

A page marks a block with a line `<!-- tour: NAME.c -->` (the program) or
`<!-- tour: NAME.out -->` (what it prints); the fenced block right after the
marker is replaced by the file from examples/tour/.  Run it after changing
a program; ctest (example.NAME) fails while a page shows an older copy.

    python3 docs/sync_tour.py
"""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOUR = ROOT / "examples" / "tour"
MARK = re.compile(r"^<!-- tour: (\S+) -->\n```[a-z]*\n.*?^```\n", re.S | re.M)


def fence(match):
    name = match.group(1)
    text = (TOUR / name).read_text()
    lang = "c" if name.endswith(".c") else "text"
    return f"<!-- tour: {name} -->\n```{lang}\n{text}```\n"


for page in sorted((ROOT / "docs").glob("*.md")):
    old = page.read_text()
    new = MARK.sub(fence, old)
    if new != old:
        page.write_text(new)
        print(f"updated {page.relative_to(ROOT)}")
