#!/usr/bin/env python3
"""Writes recorder/resources/about.htm: the about dialog's template with the full GPL 3 as HTML.

Usage: tools/make_about_htm.py [GPL_TEXT] [OUTPUT]
The %...% placeholders are filled in by the program at run time.
"""
import html
import re
import sys

gpl_path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/common-licenses/GPL-3"
out_path = sys.argv[2] if len(sys.argv) > 2 else "recorder/resources/about.htm"

with open(gpl_path, encoding="utf-8") as f:
    text = f.read()

# Paragraphs are separated by blank lines; headings are short lines in capitals or "N. Title."
blocks = [b for b in re.split(r"\n\s*\n", text) if b.strip()]
body = []
headings = {"Preamble", "END OF TERMS AND CONDITIONS", "How to Apply These Terms to Your New Programs"}
for i, block in enumerate(blocks):
    lines = [l.strip() for l in block.strip("\n").split("\n")]
    joined = " ".join(lines)
    if i == 0:
        body.append("<h2 align=\"center\">%s</h2>" % "<br>".join(html.escape(l) for l in lines))
    elif len(lines) == 1 and (joined.isupper() or joined in headings or re.fullmatch(r"\d+\. [^.]+\.", joined)):
        body.append("<h3>%s</h3>" % html.escape(joined))
    elif re.match(r"\s+[a-z]\) ", block):
        # Lettered clauses are indented in the text.
        body.append("<p style=\"margin-left: 2em\">%s</p>" % html.escape(joined))
    elif block.startswith("    "):
        # Sample notices of "How to Apply" keep their lines.
        body.append("<pre>%s</pre>" % html.escape("\n".join(l[4:] for l in block.rstrip().split("\n"))))
    else:
        body.append("<p>%s</p>" % html.escape(joined))

page = """<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>About Vistrel</title>
</head>
<body>
<p><img src=":/header.png" width="440" height="290"></p>
<h1>Vistrel %VERSION%</h1>
<p>A screen recorder for the desktop: the screen and up to two sound sources, recorded in sync into one video file.</p>
<p>%MOREINFO%<br>
the documentation that came with this program (README.md).</p>
<p>%SOURCECODE%<br>
the Vistrel source distribution that came with this program.</p>
<p>%USES%</p>
<ul>
<li>%USES_QT%</li>
<li>%USES_FFMPEG%</li>
</ul>
<h2>Version information</h2>
<p>%VERSIONINFO%</p>
<h2>License</h2>
<p>Copyright &copy; the Vistrel developers.</p>
<p>This program is free software: you can redistribute it and/or modify it under the terms of the GNU General Public License as published by the Free Software Foundation, either version 3 of the License, or (at your option) any later version.</p>
<p>This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License for more details.</p>
<hr>
@LICENSE@
</body>
</html>
""".replace("@LICENSE@", "\n".join(body))

with open(out_path, "w", encoding="utf-8", newline="\n") as f:
    f.write(page)
