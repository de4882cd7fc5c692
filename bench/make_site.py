#!/usr/bin/env python3
"""Writes a deterministic novel site for benchmarking, and what mjf should make of it.

Layout under --out:
  site/book/1/<n>.html         chapter n in GBK, for n = 1..max(--sizes)
  site/book/1/index-<N>.html   GBK catalogue listing chapters 1..N, for each N of --sizes
  site/book/2/<n>.html         the same chapters in UTF-8, for n = 1..--utf8
  site/book/2/index-<N>.html   UTF-8 catalogue of chapters 1..N, N = --utf8
  expected.json                byte length and SHA-256 of every expected chunk, and of each expected book
  urls/<book>-<N>.txt          the catalogue URL path and every chapter URL path, one a line
  site/book/3/links-<P>.html   a catalogue over 20 pages of 10,000 links each (--link-pages, --links-per-page),
                               the pages named by a <select> on each; the chapters do not exist, so a run
                               reads the whole list and ends early: what is measured is the list's memory

Pages follow the default selectors' layout (#info>h1, #list dd>a, .bookname h1, #content) with the
chrome of a typical serial-fiction site around them: head scripts, navigation, ad slots, &nbsp;
indents and runs of <br />. Chapter pages weigh 8-20 KB in GBK.
"""
import argparse
import hashlib
import json
import os
import random
import sys

BOOK_TITLE = "墨境长歌"
AUTHOR = "佚名"
SEED = 20240611
NBSP = "\u00a0"


def gb2312_pool():
    # Level-1 hanzi: both bytes >= 0xA1, so no GBK byte of the text can read as ASCII.
    pool = []
    for lead in range(0xB0, 0xD8):
        for trail in range(0xA1, 0xFF):
            if lead == 0xD7 and trail > 0xF9:
                continue
            pool.append(bytes([lead, trail]).decode("gb2312"))
    return pool


class Text:
    """A long deterministic run of prose that chapters take their paragraphs from."""

    def __init__(self, seed, length=600_000):
        rng = random.Random(seed)
        pool = gb2312_pool()
        words = ["".join(rng.choice(pool) for _ in range(rng.randint(1, 4))) for _ in range(6000)]
        out, size, in_quote = [], 0, False
        while size < length:
            clause = "".join(rng.choice(words) for _ in range(rng.randint(2, 6)))
            r = rng.random()
            if not in_quote and r < 0.08:
                clause = "“" + clause
                in_quote = True
            if r < 0.55:
                clause += "，"
            elif r < 0.62:
                clause += "、"
            else:
                clause += rng.choice("。。。！？")
                if in_quote:
                    clause += "”"
                    in_quote = False
            out.append(clause)
            size += len(clause)
        self.text = "".join(out)
        self.pool = pool

    def paragraph(self, rng, n):
        at = rng.randrange(0, len(self.text) - n)
        return self.text[at:at + n]


def chapter(text, n):
    """Title and paragraphs of chapter n (1-based), the same on every call."""
    rng = random.Random(SEED * 1_000_003 + n)
    title = "第%d章 %s" % (n, "".join(rng.choice(text.pool) for _ in range(rng.randint(2, 8))))
    budget = rng.randint(2_100, 7_100)  # characters of body text, so that pages weigh 8-20 KB in GBK
    paragraphs = []
    while budget > 0:
        k = min(budget, rng.randint(20, 320))
        paragraphs.append(text.paragraph(rng, k))
        budget -= k
    return title, paragraphs, rng


def expected_chunk(title, paragraphs):
    # The first line's leading ad script is cut by tag removal, which keeps that paragraph's indent;
    # the trailing line feed of the page is trimmed, the last <br /> stays a line feed.
    body = "\n\n".join(NBSP * 4 + p for p in paragraphs) + "\n"
    return title + "\n\n" + body


def head(charset_line, title, extra):
    return (
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
        + charset_line + "\n"
        "<title>" + title + "</title>\n"
        "<meta name=\"keywords\" content=\"" + BOOK_TITLE + "," + AUTHOR + ",最新章节,无弹窗\" />\n"
        "<meta name=\"description\" content=\"" + BOOK_TITLE + "全文阅读，作者" + AUTHOR + "。\" />\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"/css/style.css\" />\n"
        "<link rel=\"shortcut icon\" href=\"/favicon.ico\" />\n"
        "<script type=\"text/javascript\" src=\"/js/jquery.min.js\"></script>\n"
        "<script type=\"text/javascript\" src=\"/js/common.js\"></script>\n"
        "<script type=\"text/javascript\">" + extra + "</script>\n"
        "<script>\nvar _hmt = _hmt || [];\n(function() {\n  var hm = document.createElement(\"script\");\n"
        "  hm.src = \"/stat/hm.js?0f1e2d3c4b5a69788796a5b4c3d2e1f0\";\n"
        "  var s = document.getElementsByTagName(\"script\")[0];\n  s.parentNode.insertBefore(hm, s);\n})();\n"
        "</script>\n</head>\n"
    )


def header_nav():
    return (
        "<div id=\"wrapper\">\n<script>login();</script>\n"
        "<div class=\"header\"><div class=\"header_logo\"><a href=\"/\">墨境书屋</a></div>"
        "<script>panel();</script>\n"
        "<div class=\"header_search\"><form action=\"/search.php\" method=\"get\" target=\"_blank\">"
        "<input type=\"text\" name=\"q\" class=\"search\" placeholder=\"可搜书名和作者\" autocomplete=\"off\" />"
        "<button type=\"submit\">搜 索</button></form></div></div>\n"
        "<div class=\"nav\"><ul><li><a href=\"/\">首页</a></li><li><a href=\"/xuanhuan/\">玄幻小说</a></li>"
        "<li><a href=\"/xiuzhen/\">修真小说</a></li><li><a href=\"/dushi/\">都市小说</a></li>"
        "<li><a href=\"/lishi/\">历史小说</a></li><li><a href=\"/wangyou/\">网游小说</a></li>"
        "<li><a href=\"/kehuan/\">科幻小说</a></li><li><a href=\"/quanben/\">完本小说</a></li>"
        "<li><a href=\"/paihangbang/\">排行榜单</a></li><li><a href=\"/bookcase.php\">我的书架</a></li></ul></div>\n"
    )


def footer():
    return (
        "<div class=\"footer\"><div class=\"footer_link\"></div><div class=\"footer_cont\">\n"
        "<p>" + BOOK_TITLE + "是一部优秀的小说，本站所有小说均来自互联网，仅供测试使用。</p>\n"
        "<p>Copyright &copy; 2024 墨境书屋 All Rights Reserved.</p>\n<script>tj();</script>\n</div></div>\n"
        "</div>\n<script>(function(){var bp = document.createElement('script');"
        "bp.src = '/js/push.js';var s = document.getElementsByTagName(\"script\")[0];"
        "s.parentNode.insertBefore(bp, s);})();</script>\n</body>\n</html>\n"
    )


def chapter_page(charset_line, book, n, total, title, paragraphs, rng):
    prev = "/book/%d/%d.html" % (book, n - 1) if n > 1 else "/book/%d/" % book
    nxt = "/book/%d/%d.html" % (book, n + 1) if n < total else "/book/%d/" % book
    extra = ('var preview_page = "%s";var next_page = "%s";var index_page = "/book/%d/";'
             'var article_id = "%d";var chapter_id = "%d";' % (prev, nxt, book, book, n))
    br = rng.choice(["<br />\n<br />\n", "<br />\r\n<br />\r\n", "<br>\n<br>\n"])
    body = br.join("&nbsp;&nbsp;&nbsp;&nbsp;" + p for p in paragraphs) + br[: br.index("\n") + 1]
    links = ('<a href="%s">上一章</a> &larr; <a href="/book/%d/">章节目录</a> &rarr; <a href="%s">下一章</a>'
             ' &rarr; <a href="javascript:;" onclick="addBookMark(%d,%d);">加入书签</a>' % (prev, book, nxt, book, n))
    trailer = '<p class="readinline"><a href="javascript:addBookCase(%d);">加入书架，方便阅读</a></p>\n' % book
    return (
        head(charset_line, title + "_" + BOOK_TITLE + "_墨境书屋", extra)
        + "<body>\n" + header_nav()
        + "<div class=\"content_read\">\n<div class=\"box_con\">\n"
        "<div class=\"con_top\"><script>textselect();</script><a href=\"/\">墨境书屋</a> &gt; "
        "<a href=\"/book/%d/\">%s</a> &gt; %s</div>\n" % (book, BOOK_TITLE, title)
        + "<div class=\"bookname\">\n<h1>" + title + "</h1>\n"
        "<div class=\"bottem1\">" + links + "</div>\n<div class=\"lm\">&nbsp;</div>\n</div>\n"
        "<table style=\"width:100%; text-align:center;\"><tr><td><script>read_1_1();</script></td>"
        "<td><script>read_1_2();</script></td><td><script>read_1_3();</script></td></tr></table>\n"
        "<div id=\"content\"><script>readx();</script>" + body + trailer + "</div>\n"
        "<script>chaptererror();</script>\n"
        "<div class=\"bottem2\">" + links + "</div>\n"
        "<div id=\"hm_t_20029\"><script>read_3_1();</script></div>\n"
        "</div>\n</div>\n" + footer()
    )


def catalogue_page(charset_line, book, titles):
    items = "\n".join('<dd><a href="/book/%d/%d.html">%s</a></dd>' % (book, n, t)
                      for n, t in enumerate(titles, 1))
    return (
        head(charset_line, BOOK_TITLE + "最新章节_" + BOOK_TITLE + "无弹窗_墨境书屋", 'var article_id = "%d";' % book)
        + "<body>\n" + header_nav()
        + "<div class=\"box_con\">\n<div class=\"con_top\"><a href=\"/\">墨境书屋</a> &gt; " + BOOK_TITLE + "</div>\n"
        "<div id=\"maininfo\">\n<div id=\"info\"><h1>" + BOOK_TITLE + "</h1>\n"
        "<p>作&nbsp;&nbsp;&nbsp;&nbsp;者：" + AUTHOR + "</p>\n<p>动&nbsp;&nbsp;&nbsp;&nbsp;作："
        "<a href=\"javascript:;\" onclick=\"addBookCase(%d);\">加入书架</a></p>\n" % book
        + "<p>最后更新：2024-06-11 08:00:00</p>\n</div>\n"
        "<div id=\"intro\"><p>　　一部用来测速的小说。</p></div>\n</div>\n"
        "<div id=\"sidebar\"><div id=\"fmimg\"><img alt=\"" + BOOK_TITLE + "\" src=\"/cover/%d.jpg\" "
        "width=\"120\" height=\"150\" /></div></div>\n" % book
        + "<div id=\"listtj\">&nbsp;<script>list_tj();</script></div>\n</div>\n"
        "<div class=\"box_con\">\n<div id=\"list\">\n<dl>\n<dt>《" + BOOK_TITLE + "》正文</dt>\n"
        + items + "\n</dl>\n</div>\n</div>\n" + footer()
    )


def link_page(charset_line, page, pages, per_page):
    """Page `page` of a catalogue of pages * per_page chapters, every page named by a <select> on each."""
    select = "<select id=\"pages\">" + "".join(
        '<option value="/book/3/links-%d.html">第%d页</option>' % (p, p) for p in range(1, pages + 1)) + "</select>"
    first = (page - 1) * per_page + 1
    items = "\n".join('<dd><a href="/book/3/%d.html">第%d章</a></dd>' % (n, n) for n in range(first, first + per_page))
    return (head(charset_line, BOOK_TITLE, 'var article_id = "3";') + "<body>\n" + header_nav()
            + "<div id=\"info\"><h1>" + BOOK_TITLE + "</h1></div>\n" + select
            + "<div id=\"list\">\n<dl>\n" + items + "\n</dl>\n</div>\n" + footer())


def charset_matches(raw):
    """mjf's charset rule: on one line, "meta" and then, from one byte past its end, "utf" or "UTF"."""
    for line in raw.split(b"\n"):
        at = line.find(b"meta")
        if at >= 0:
            rest = line[at + 5:]
            if b"utf" in rest or b"UTF" in rest:
                return True
    return False


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--sizes", default="500,2000,8000", help="GBK catalogue sizes")
    ap.add_argument("--utf8", type=int, default=2000, help="chapters of the UTF-8 book")
    ap.add_argument("--link-pages", type=int, default=20)
    ap.add_argument("--links-per-page", type=int, default=10000)
    args = ap.parse_args()
    sizes = sorted({int(s) for s in args.sizes.split(",") if s})
    total = max(sizes + [args.utf8])
    site = os.path.join(args.out, "site")
    gbk_meta = '<meta http-equiv="Content-Type" content="text/html; charset=gbk" />'
    utf8_meta = '<meta charset="utf-8">'

    text = Text(SEED)
    titles, chunks, page_bytes = [], [], []
    book_hash, book_len = hashlib.sha256(), 0
    books = {}
    for n in range(1, total + 1):
        title, paragraphs, rng = chapter(text, n)
        state = rng.getstate()
        titles.append(title)
        if n <= max(sizes):
            raw = chapter_page(gbk_meta, 1, n, max(sizes), title, paragraphs, rng).encode("gbk")
            page_bytes.append(len(raw))
            write(os.path.join(site, "book", "1", "%d.html" % n), raw)
        if n <= args.utf8:
            rng.setstate(state)
            raw = chapter_page(utf8_meta, 2, n, args.utf8, title, paragraphs, rng).encode("utf-8")
            write(os.path.join(site, "book", "2", "%d.html" % n), raw)
        chunk = expected_chunk(title, paragraphs).encode("utf-8")
        chunks.append([len(chunk), hashlib.sha256(chunk).hexdigest()])
        book_hash.update(chunk + b"\n\n")
        book_len += len(chunk) + 2
        if n in sizes or n == args.utf8:
            books[str(n)] = [book_len, book_hash.copy().hexdigest()]

    url_lists = {}
    for book, meta, encoding, counts in ((1, gbk_meta, "gbk", sizes), (2, utf8_meta, "utf-8", [args.utf8])):
        for count in counts:
            raw = catalogue_page(meta, book, titles[:count]).encode(encoding)
            if charset_matches(raw) != (encoding == "utf-8"):
                sys.exit("catalogue %d/%d: the charset rule would read it wrongly" % (book, count))
            name = "index-%d.html" % count
            write(os.path.join(site, "book", str(book), name), raw)
            paths = ["/book/%d/%s" % (book, name)] + ["/book/%d/%d.html" % (book, n) for n in range(1, count + 1)]
            write(os.path.join(args.out, "urls", "%d-%d.txt" % (book, count)), ("\n".join(paths) + "\n").encode())
            url_lists["%d-%d" % (book, count)] = len(paths)

    for p in range(1, args.link_pages + 1):
        write(os.path.join(site, "book", "3", "links-%d.html" % p),
              link_page(utf8_meta, p, args.link_pages, args.links_per_page).encode("utf-8"))

    manifest = {
        "title": BOOK_TITLE,
        "chunks": chunks,
        "books": books,
        "gbk_page_bytes": {"min": min(page_bytes), "max": max(page_bytes), "total": sum(page_bytes)},
    }
    with open(os.path.join(args.out, "expected.json"), "w") as f:
        json.dump(manifest, f)
    print("site: %d GBK chapters (%d-%d bytes, %.1f MB), %d UTF-8 chapters, catalogues %s"
          % (len(page_bytes), min(page_bytes), max(page_bytes), sum(page_bytes) / 1e6, args.utf8,
             ", ".join(sorted(url_lists))))


if __name__ == "__main__":
    main()
