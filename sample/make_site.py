#!/usr/bin/env python3
"""Builds the bundled sample book from source.txt: a catalogue page and one page per chapter,
in the page layout the default selectors fit, once in GBK (root-relative links) and once in
UTF-8 (links relative to the catalogue)."""
import html
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def chapters(path):
    title, current, out = None, None, []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("# "):
            continue
        if line.startswith("## "):
            current = [line[3:], []]
            out.append(current)
        elif current is not None and line:
            current[1].append(line)
    return out


def page(charset, title, body):
    return ('<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv="Content-Type" content="text/html; charset=%s" />\n'
            '<title>%s</title>\n<script>var ad = "<b>ad</b>";</script>\n</head>\n<body>\n'
            '<div class="nav"><a href="/">首页</a> &gt; <a href="/book/1/">道德经</a></div>\n%s\n'
            '<div class="footer">本站仅供测试</div>\n</body>\n</html>\n') % (charset, html.escape(title), body)


def build(out_dir, charset, encoding, relative):
    book = os.path.join(out_dir, "book", "1")
    os.makedirs(book, exist_ok=True)
    chs = chapters(os.path.join(HERE, "source.txt"))
    items = []
    for n, (name, paras) in enumerate(chs, 1):
        href = "%d.html" % n if relative else "/book/1/%d.html" % n
        items.append('<dd><a href="%s">%s</a></dd>' % (href, html.escape(name)))
        body = "<br />\n<br />\n".join("&nbsp;&nbsp;&nbsp;&nbsp;" + html.escape(p) for p in paras)
        content = ('<div class="bookname"><h1>%s</h1></div>\n<div id="content">\n%s<br />\n</div>'
                   % (html.escape(name), body))
        with open(os.path.join(book, "%d.html" % n), "wb") as f:
            f.write(page(charset, name, content).encode(encoding))
    catalogue = ('<div id="info"><h1>道德经</h1><p>作者：老子</p></div>\n'
                 '<div id="list"><dl>\n<dt>《道德经》正文</dt>\n%s\n</dl></div>' % "\n".join(items))
    with open(os.path.join(book, "index.html"), "wb") as f:
        f.write(page(charset, "道德经", catalogue).encode(encoding))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    build(os.path.join(out, "site-gbk"), "gbk", "gbk", relative=False)
    build(os.path.join(out, "site-utf8"), "utf-8", "utf-8", relative=True)


if __name__ == "__main__":
    main()
