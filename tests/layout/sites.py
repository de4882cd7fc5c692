#!/usr/bin/env python3
"""The corpus of test sites for mjf-layout: book sites of many layouts, and sites it must refuse.

  python3 sites.py OUTDIR [FAMILY ...]   writes OUTDIR/<family>/ for each family (all when none is named)
  python3 sites.py --list                the family names, one a line; those of sites to refuse begin with refuse_

Each family directory holds
  site/          the files tests/servers/site_server.py serves (--root site)
  rules.json     when the site needs rules (charset, content type, the port marker)
  family.json    the catalogue path, what to expect, the true chapters, junk that must stay out of the book
  reference.yml  for a book site: the layout a careful person writes for it
Full links name the server as 127.0.0.1:{{PORT}}; the server's "port" rule fills in its port.

The sites follow the structures of real sites' markup; the text is our own, drawn with a fixed seed
from public-domain classics (the Thousand Character Classic, Tang poems, the Analects).
"""
import base64
import json
import os
import random
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PORT = "{{PORT}}"
HOST = "127.0.0.1:" + PORT
EMSP = "\u3000\u3000"
NBSP4 = "&nbsp;" * 4
META_UTF8 = '<meta charset="utf-8">'
META_GBK = '<meta http-equiv="Content-Type" content="text/html; charset=gbk" />'

# 千字文, whole.
QIANZI = """
天地玄黄 宇宙洪荒 日月盈昃 辰宿列张 寒来暑往 秋收冬藏 闰余成岁 律吕调阳 云腾致雨 露结为霜 金生丽水 玉出昆冈
剑号巨阙 珠称夜光 果珍李柰 菜重芥姜 海咸河淡 鳞潜羽翔 龙师火帝 鸟官人皇 始制文字 乃服衣裳 推位让国 有虞陶唐
吊民伐罪 周发殷汤 坐朝问道 垂拱平章 爱育黎首 臣伏戎羌 遐迩一体 率宾归王 鸣凤在竹 白驹食场 化被草木 赖及万方
盖此身发 四大五常 恭惟鞠养 岂敢毁伤 女慕贞洁 男效才良 知过必改 得能莫忘 罔谈彼短 靡恃己长 信使可覆 器欲难量
墨悲丝染 诗赞羔羊 景行维贤 克念作圣 德建名立 形端表正 空谷传声 虚堂习听 祸因恶积 福缘善庆 尺璧非宝 寸阴是竞
资父事君 曰严与敬 孝当竭力 忠则尽命 临深履薄 夙兴温凊 似兰斯馨 如松之盛 川流不息 渊澄取映 容止若思 言辞安定
笃初诚美 慎终宜令 荣业所基 籍甚无竟 学优登仕 摄职从政 存以甘棠 去而益咏 乐殊贵贱 礼别尊卑 上和下睦 夫唱妇随
外受傅训 入奉母仪 诸姑伯叔 犹子比儿 孔怀兄弟 同气连枝 交友投分 切磨箴规 仁慈隐恻 造次弗离 节义廉退 颠沛匪亏
性静情逸 心动神疲 守真志满 逐物意移 坚持雅操 好爵自縻 都邑华夏 东西二京 背邙面洛 浮渭据泾 宫殿盘郁 楼观飞惊
图写禽兽 画彩仙灵 丙舍旁启 甲帐对楹 肆筵设席 鼓瑟吹笙 升阶纳陛 弁转疑星 右通广内 左达承明 既集坟典 亦聚群英
杜稿钟隶 漆书壁经 府罗将相 路侠槐卿 户封八县 家给千兵 高冠陪辇 驱毂振缨 世禄侈富 车驾肥轻 策功茂实 勒碑刻铭
磻溪伊尹 佐时阿衡 奄宅曲阜 微旦孰营 桓公匡合 济弱扶倾 绮回汉惠 说感武丁 俊乂密勿 多士寔宁 晋楚更霸 赵魏困横
假途灭虢 践土会盟 何遵约法 韩弊烦刑 起翦颇牧 用军最精 宣威沙漠 驰誉丹青 九州禹迹 百郡秦并 岳宗泰岱 禅主云亭
雁门紫塞 鸡田赤城 昆池碣石 钜野洞庭 旷远绵邈 岩岫杳冥 治本于农 务兹稼穑 俶载南亩 我艺黍稷 税熟贡新 劝赏黜陟
孟轲敦素 史鱼秉直 庶几中庸 劳谦谨敕 聆音察理 鉴貌辨色 贻厥嘉猷 勉其祗植 省躬讥诫 宠增抗极 殆辱近耻 林皋幸即
两疏见机 解组谁逼 索居闲处 沉默寂寥 求古寻论 散虑逍遥 欣奏累遣 戚谢欢招 渠荷的历 园莽抽条 枇杷晚翠 梧桐蚤凋
陈根委翳 落叶飘摇 游鹍独运 凌摩绛霄 耽读玩市 寓目囊箱 易輶攸畏 属耳垣墙 具膳餐饭 适口充肠 饱饫烹宰 饥厌糟糠
亲戚故旧 老少异粮 妾御绩纺 侍巾帷房 纨扇圆洁 银烛炜煌 昼眠夕寐 蓝笋象床 弦歌酒宴 接杯举觞 矫手顿足 悦豫且康
嫡后嗣续 祭祀烝尝 稽颡再拜 悚惧恐惶 笺牒简要 顾答审详 骸垢想浴 执热愿凉 驴骡犊特 骇跃超骧 诛斩贼盗 捕获叛亡
布射僚丸 嵇琴阮啸 恬笔伦纸 钧巧任钓 释纷利俗 并皆佳妙 毛施淑姿 工颦妍笑 年矢每催 曦晖朗曜 璇玑悬斡 晦魄环照
指薪修祜 永绥吉劭 矩步引领 俯仰廊庙 束带矜庄 徘徊瞻眺 孤陋寡闻 愚蒙等诮 谓语助者 焉哉乎也
""".split()

# Lines of Tang poems.
POEMS = """
床前明月光 疑是地上霜 举头望明月 低头思故乡 白日依山尽 黄河入海流 欲穷千里目 更上一层楼 春眠不觉晓 处处闻啼鸟
夜来风雨声 花落知多少 千山鸟飞绝 万径人踪灭 孤舟蓑笠翁 独钓寒江雪 空山不见人 但闻人语响 返景入深林 复照青苔上
独坐幽篁里 弹琴复长啸 深林人不知 明月来相照 红豆生南国 春来发几枝 愿君多采撷 此物最相思 国破山河在 城春草木深
感时花溅泪 恨别鸟惊心 烽火连三月 家书抵万金 白头搔更短 浑欲不胜簪 好雨知时节 当春乃发生 随风潜入夜 润物细无声
野径云俱黑 江船火独明 晓看红湿处 花重锦官城 离离原上草 一岁一枯荣 野火烧不尽 春风吹又生 慈母手中线 游子身上衣
临行密密缝 意恐迟迟归 锄禾日当午 汗滴禾下土 谁知盘中餐 粒粒皆辛苦 月落乌啼霜满天 江枫渔火对愁眠 姑苏城外寒山寺
夜半钟声到客船 朝辞白帝彩云间 千里江陵一日还 两岸猿声啼不住 轻舟已过万重山 故人西辞黄鹤楼 烟花三月下扬州
孤帆远影碧空尽 唯见长江天际流 远上寒山石径斜 白云生处有人家 停车坐爱枫林晚 霜叶红于二月花 清明时节雨纷纷
路上行人欲断魂 借问酒家何处有 牧童遥指杏花村 葡萄美酒夜光杯 欲饮琵琶马上催 醉卧沙场君莫笑 古来征战几人回
秦时明月汉时关 万里长征人未还 但使龙城飞将在 不教胡马度阴山 黄河远上白云间 一片孤城万仞山 羌笛何须怨杨柳
春风不度玉门关 渭城朝雨浥轻尘 客舍青青柳色新 劝君更尽一杯酒 西出阳关无故人 独在异乡为异客 每逢佳节倍思亲
遥知兄弟登高处 遍插茱萸少一人 窗含西岭千秋雪 门泊东吴万里船 少小离家老大回 乡音无改鬓毛衰 儿童相见不相识
笑问客从何处来 松下问童子 言师采药去 只在此山中 云深不知处 移舟泊烟渚 日暮客愁新 野旷天低树 江清月近人
绿蚁新醅酒 红泥小火炉 晚来天欲雪 能饮一杯无 向晚意不适 驱车登古原 夕阳无限好 只是近黄昏 君自故乡来 应知故乡事
来日绮窗前 寒梅著花未 山中相送罢 日暮掩柴扉 春草明年绿 王孙归不归 人闲桂花落 夜静春山空 月出惊山鸟 时鸣春涧中
空山新雨后 天气晚来秋 明月松间照 清泉石上流 竹喧归浣女 莲动下渔舟 海上生明月 天涯共此时 岱宗夫如何 齐鲁青未了
造化钟神秀 阴阳割昏晓 会当凌绝顶 一览众山小 大漠孤烟直 长河落日圆 烟笼寒水月笼沙 夜泊秦淮近酒家 千里莺啼绿映红
水村山郭酒旗风 南朝四百八十寺 多少楼台烟雨中 停杯投箸不能食 拔剑四顾心茫然 长风破浪会有时 直挂云帆济沧海
""".split()

# Sayings of the Analects.
ANALECTS = """
学而时习之 不亦说乎 有朋自远方来 不亦乐乎 人不知而不愠 不亦君子乎 吾日三省吾身 为人谋而不忠乎 与朋友交而不信乎
传不习乎 温故而知新 可以为师矣 学而不思则罔 思而不学则殆 知之为知之 不知为不知 是知也 三人行 必有我师焉
择其善者而从之 其不善者而改之 己所不欲 勿施于人 岁寒 然后知松柏之后凋也 逝者如斯夫 不舍昼夜 知者乐水 仁者乐山
知者动 仁者静 君子坦荡荡 小人长戚戚 见贤思齐焉 见不贤而内自省也 敏而好学 不耻下问 工欲善其事 必先利其器
君子和而不同 小人同而不和 德不孤 必有邻 朝闻道 夕死可矣 吾十有五而志于学 三十而立 四十而不惑 五十而知天命
六十而耳顺 七十而从心所欲 不逾矩
""".split()

CLAUSES = list(dict.fromkeys(QIANZI + POEMS + ANALECTS))

# Names of chapters.
TITLE_WORDS = """
出山 夜雨 江行 问道 寒梅 登楼 归舟 秋思 山居 渔歌 月下 松风 竹影 石泉 野渡 孤城 边塞 长亭 古道 西风 残阳 折柳
晓行 夜泊 听雨 观潮 访友 论剑 煮茶 对弈 抚琴 望乡 别离 重逢 风起 云涌 雪霁 春耕 秋收 冬藏 落花 流水 明灯 暗香
疏影 远山 近水 孤鸿 归雁 晨钟 暮鼓 烟雨 霜天 星河 长风 破浪 回首 初见 旧事 新篇 故人 来客 行路 登高 临渊 入梦
""".split()

CN_DIGITS = "零一二三四五六七八九"


def chinese(n):
    """1 to 99 in Chinese numerals."""
    if n < 10:
        return CN_DIGITS[n]
    tens, ones = divmod(n, 10)
    return ("" if tens == 1 else CN_DIGITS[tens]) + "十" + (CN_DIGITS[ones] if ones else "")


class Text:
    """Paragraphs of one book: none repeats, and no two begin alike, so that no story line looks like junk."""

    def __init__(self, rng):
        self.rng = rng
        self.queue = []
        self.openings = set()
        self.seen = set()

    def clause(self):
        if not self.queue:
            self.queue = CLAUSES[:]
            self.rng.shuffle(self.queue)
        return self.queue.pop()

    def paragraph(self):
        while True:
            first = self.clause()
            if first in self.openings:
                continue
            parts = [first] + [self.clause() for _ in range(self.rng.randint(2, 5))]
            text = "，".join(parts) + self.rng.choice("。。。。！")
            if self.rng.random() < 0.15:
                text = "“" + text + "”"
            if text in self.seen:
                continue
            self.openings.add(first)
            self.seen.add(text)
            return text

    def paragraphs(self, low=5, high=9):
        return [self.paragraph() for _ in range(self.rng.randint(low, high))]


class Chapter:
    def __init__(self, title, paragraphs, cid):
        self.title = title
        self.paragraphs = paragraphs
        self.cid = cid


class Book:
    """A book's chapters: titles `第N章 …` (or 回, or Chinese numerals), unnumbered notes at given places."""

    def __init__(self, seed, count, name, author, unit="章", numerals="arabic", notes=None, first_cid=None):
        self.rng = random.Random(seed)
        self.name = name
        self.author = author
        self.text = Text(self.rng)
        words = self.rng.sample(TITLE_WORDS, count)
        cid = first_cid if first_cid is not None else self.rng.randrange(1000, 90000)
        self.chapters = []
        number = 0
        for i in range(count):
            if notes and i in notes:
                title = notes[i]
            else:
                number += 1
                shown = str(number) if numerals == "arabic" else chinese(number)
                title = "第%s%s %s" % (shown, unit, words[i])
            self.chapters.append(Chapter(title, self.text.paragraphs(), cid))
            cid += self.rng.randrange(1, 6)
        self.intro = self.text.paragraph()

    def stale(self, chapter):
        """A hidden, older copy of a chapter: other paragraphs, more of them."""
        return self.text.paragraphs(len(chapter.paragraphs) + 2, len(chapter.paragraphs) + 4)

    def domain(self):
        return "www.%s.com" % "".join(self.rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(self.rng.randint(5, 9)))

    def hexid(self):
        return "".join(self.rng.choice("0123456789abcdef") for _ in range(32))

    def walk(self):
        """Each chapter with its place and the chapters before and after it (None at either end)."""
        c = self.chapters
        for i in range(len(c)):
            yield i, c[i], (c[i - 1] if i > 0 else None), (c[i + 1] if i + 1 < len(c) else None)


def doc(title, body, meta=META_UTF8, head="", lang="zh-CN"):
    """A whole page, laid out as the sites write them: one element a line or so."""
    return ('<!DOCTYPE html>\n<html lang="%s">\n<head>\n%s\n<title>%s</title>\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1.0">\n%s</head>\n<body>\n%s\n</body>\n</html>\n'
            % (lang, meta, title, head, body.strip()))


def br_lines(paragraphs, indent=NBSP4, sep="<br /><br />"):
    return "\n".join(indent + p + sep for p in paragraphs)


def p_lines(paragraphs):
    return "\n".join("<p>%s</p>" % p for p in paragraphs)


def links(chapters, href, tag="li"):
    """A list's items, <li><a href="…">title</a></li> a line; href(chapter) is its link."""
    return "\n".join('<%s><a href="%s">%s</a></%s>' % (tag, href(c), c.title, tag) for c in chapters)


def nav(href, prev, nxt):
    """The bar of 上一章, 目录 and 下一章 on a chapter page; href(None) is the catalogue."""
    return '<a href="%s">上一章</a><a href="%s">目录</a><a href="%s">下一章</a>' % (href(prev), href(None), href(nxt))


def footer(site, ids=False):
    attr = 'id="footer"' if ids else 'class="footer"'
    return ('<div %s><p>本站所有小说均来自网友上传，如有侵权请联系我们删除。</p>'
            '<p>Copyright &copy; 2021 %s All Rights Reserved.</p></div>' % (attr, site))


def top_nav(site, ids=False):
    attr = 'id="header"' if ids else 'class="header"'
    return ('<div %s><div class="logo"><a href="/">%s</a></div>\n'
            '<ul class="nav"><li><a href="/">首页</a></li><li><a href="/xuanhuan/">玄幻小说</a></li>'
            '<li><a href="/wuxia/">武侠小说</a></li><li><a href="/lishi/">历史小说</a></li>'
            '<li><a href="/top/">排行榜</a></li><li><a href="/full/">完本小说</a></li></ul>\n'
            '<form action="/search.php" method="get"><input type="text" name="q" placeholder="书名或作者">'
            '<button type="submit">搜索</button></form></div>' % (attr, site))


OTHER_BOOKS = ["江城子", "定风波", "临江仙", "水调歌头", "念奴娇", "满江红", "蝶恋花", "青玉案", "浣溪沙", "菩萨蛮"]


def other_books(first_id, count=6):
    return "\n".join('<li><a href="/book/%d/">%s</a></li>' % (first_id + i, OTHER_BOOKS[i % len(OTHER_BOOKS)])
                     for i in range(count))


class Site:
    """One family: its files, rules and the truth about it."""

    def __init__(self, catalogue, book=None, charset="utf-8"):
        # The book as mjf's plain text mode reads the site's <br> lines: a shipped layout fits it as it is.
        self.plain = False
        self.catalogue = catalogue
        self.book = book
        self.charset = charset
        self.files = {}
        self.everywhere = {}  # the server's rule for every path
        self.reference = None
        self.answer = None
        self.junk = []
        self.pages = [catalogue]
        self.refuse = None
        self.title = book.name if book else None
        if charset == "gbk":
            self.everywhere["charset"] = "gbk"

    def add(self, path, text):
        assert path.startswith("/"), path
        name = path[1:] + ("index.html" if path.endswith("/") else "")
        assert name not in self.files, name
        self.files[name] = text

    def write(self, out):
        site = os.path.join(out, "site")
        if any(PORT in text for text in self.files.values()):
            self.everywhere["port"] = PORT
        for name, text in self.files.items():
            if self.charset == "gbk":
                text.encode("gbk")  # every character of a GBK site must have a GBK code
            path = os.path.join(site, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        meta = {"catalogue": self.catalogue}
        if self.everywhere:
            with open(os.path.join(out, "rules.json"), "w", encoding="utf-8") as f:
                json.dump({"*": self.everywhere}, f, ensure_ascii=False, indent=1)
            meta["rules"] = "rules.json"
        if self.refuse:
            meta.update(expect="refuse", reason=self.refuse)
        else:
            meta.update(expect="book", title=self.title, pages=self.pages, junk=self.junk,
                        chapters=[{"title": c.title, "paragraphs": c.paragraphs} for c in self.book.chapters])
            if self.answer:
                meta["answer"] = self.answer
            if self.plain:
                meta["text"] = "plain"
            with open(os.path.join(out, "reference.yml"), "w", encoding="utf-8") as f:
                f.write(self.reference.lstrip("\n"))
        with open(os.path.join(out, "family.json"), "w", encoding="utf-8") as f:
            json.dump(meta, f, ensure_ascii=False, indent=1)
            f.write("\n")


FAMILIES = {}


def family(fn):
    FAMILIES[fn.__name__] = fn
    return fn


def shipped(name):
    with open(os.path.join(REPO, "config", name), encoding="utf-8") as f:
        return f.read()


# ---------------------------------------------------------------------------------------------------
# Book sites


@family
def info_list_gbk():
    """The default layout: #info h1, <dd> links in #list, <br> lines indented with &nbsp;; GBK pages."""
    b = Book(101, 10, "松风集", "林泉客")
    bid, site_name = 3021, "松风书屋"
    s = Site("/book/%d/" % bid, b, charset="gbk")
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    last = b.chapters[-1]
    dd = links(b.chapters, href, "dd")
    s.add(s.catalogue, doc("%s最新章节列表_%s无弹窗_%s" % (b.name, b.name, site_name), f"""
<div id="wrapper">
{top_nav(site_name, ids=True)}
<div class="box_con">
<div class="con_top"><a href="/">{site_name}</a> &gt; <a href="/wuxia/">武侠小说</a> &gt; {b.name}最新章节列表</div>
<div id="maininfo">
<div id="info"><h1>{b.name}</h1>
<p>作者：{b.author}</p>
<p>动作：<a href="javascript:;" onclick="addBookCase('{bid}');">加入书架</a>, <a href="#footer">直达底部</a></p>
<p>最后更新：2021-06-08 12:30:45</p>
<p>最新章节：<a href="{href(last)}">{last.title}</a></p>
</div>
<div id="intro"><p>{b.intro}</p></div>
</div>
<div id="sidebar"><div id="fmimg"><img alt="{b.name}" src="/cover/{bid}.jpg" width="120" height="150" /></div></div>
</div>
<div class="box_con">
<div id="list">
<dl>
<dt>《{b.name}》正文</dt>
{dd}
</dl>
</div>
</div>
{footer(site_name, ids=True)}
</div>""", META_GBK))
    for i, c, prev, nxt in b.walk():
        nav = (f'<a href="{href(prev)}">上一章</a> &larr; <a href="/book/{bid}/">章节目录</a> &rarr; '
               f'<a href="{href(nxt)}">下一章</a> <a href="javascript:;" onclick="addBookMark({c.cid});">加入书签</a>')
        s.add(href(c), doc("%s_%s_%s" % (c.title, b.name, site_name), f"""
<div id="wrapper">
{top_nav(site_name, ids=True)}
<div class="content_read"><div class="box_con">
<div class="con_top"><a href="/">{site_name}</a> &gt; <a href="/book/{bid}/">{b.name}</a> &gt; {c.title}</div>
<div class="bookname"><h1>{c.title}</h1>
<div class="bottem1">{nav}</div>
<div class="lm">&nbsp;</div></div>
<div id="content">{br_lines(c.paragraphs)}</div>
<div class="bottem2">{nav}</div>
</div></div>
{footer(site_name, ids=True)}
</div>""", META_GBK))
    # The shipped default layout fits this site as it is, and a finder that tries known layouts first
    # uses it so: the book is the plain mode's.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "info-list.yml"),
              encoding="utf-8") as f:
        s.reference = f.read()
    s.plain = True
    return s


@family
def latest_dt_inside_dl():
    """The default layout with the newest six chapters under a first <dt> of the same <dl>."""
    b = Book(102, 12, "青灯录", "夜读生")
    bid, site_name = 1187, "青灯阁"
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    s.add(s.catalogue, doc("%s最新章节_%s全文阅读_%s" % (b.name, b.name, site_name), f"""
{top_nav(site_name, ids=True)}
<div class="box_con">
<div id="maininfo">
<div id="info"><h1>{b.name}</h1>
<p>作者：{b.author}</p>
<p>状态：连载中,<a href="javascript:;" onclick="addBookCase({bid});">加入书架</a>,<a href="#footer">直达底部</a></p>
<p>最后更新：2022-01-17</p>
</div>
<div id="intro"><p>{b.intro}</p></div>
</div>
</div>
<div class="box_con">
<div id="list">
<dl>
<dt>《{b.name}》最新章节（提示：已启用缓存技术，最新章节可能会延时显示，登录书架即可实时查看。）</dt>
{links(reversed(b.chapters[-6:]), href, "dd")}
<dt>《{b.name}》正文</dt>
{links(b.chapters, href, "dd")}
</dl>
</div>
</div>
{footer(site_name, ids=True)}"""))
    promo = "一秒记住【青灯阁 www.qingdengge.com】，精彩小说无弹窗免费阅读！"
    for i, c, prev, nxt in b.walk():
        nav = f'<a href="{href(prev)}">上一章</a> &larr; <a href="/book/{bid}/">章节列表</a> &rarr; <a href="{href(nxt)}">下一章</a>'
        body = br_lines([promo] + c.paragraphs + ["最新网址：" + b.domain()], indent=EMSP)
        s.add(href(c), doc("%s_%s_%s" % (c.title, b.name, site_name), f"""
{top_nav(site_name, ids=True)}
<div class="content_read"><div class="box_con">
<div class="bookname"><h1>{c.title}</h1><div class="bottem1">{nav}</div></div>
<div id="content">{body}</div>
<div class="bottem2">{nav}</div>
</div></div>
{footer(site_name, ids=True)}"""))
    s.junk = ["一秒记住", "最新网址"]
    s.reference = """
# The default layout with the newest chapters under a first <dt> of the list's <dl>: only the links after
# the second <dt> are the book. Promotion lines open and close every chapter.
book:
  name: '#info>h1'
  contentlist: '#list dl > dt:nth-of-type(2) ~ dd > a'
  author: '#info > p:first-of-type'
  intro: '#intro'
chapter:
  chaptername: .bookname h1
  content: '#content'
  text: tidy
  remove:
    - '^一秒记住【[^】]*】.*$'
    - '^最新网址[：:].*$'
"""
    return s


@family
def latest_block_above_ids():
    """ids everywhere; the newest chapters in a block of their own above the full <ul> list; <p> bodies."""
    b = Book(103, 11, "寒江雪", "钓叟")
    bid, site_name = 552, "寒江书库"
    s = Site("/read/%d/" % bid, b)
    href = lambda c: "/read/%d/%d.html" % (bid, c.cid) if c else "/read/%d/" % bid
    s.add(s.catalogue, doc("%s_%s_%s" % (b.name, b.author, site_name), f"""
{top_nav(site_name, ids=True)}
<div id="bookinfo">
<div id="bookimg"><img src="/files/{bid}.jpg" alt="{b.name}"></div>
<div id="bookdetail">
<h1 id="bookname">{b.name}</h1>
<p id="author">作者：<a href="/author/{b.author}/">{b.author}</a></p>
<div id="bookintro">{b.intro}</div>
<div id="bookbtn"><a href="{href(b.chapters[0])}">开始阅读</a><a href="/shelf/add/{bid}">加入书架</a><a href="/vote/{bid}">投推荐票</a></div>
</div>
</div>
<div id="newest"><h3>{b.name} 最新章节</h3><ul>
{links(reversed(b.chapters[-5:]), href)}
</ul></div>
<div id="chapterlist"><h3>{b.name} 全部章节</h3><ul>
{links(b.chapters, href)}
</ul></div>
<div id="hot"><h3>热门推荐</h3><ul>
{other_books(701)}
</ul></div>
{footer(site_name, ids=True)}"""))
    for i, c, prev, nxt in b.walk():
        nav = f'<a href="{href(prev)}">上一章</a><a href="{href(None)}">返回目录</a><a href="{href(nxt)}">下一章</a>'
        s.add(href(c), doc("%s - %s - %s" % (c.title, b.name, site_name), f"""
{top_nav(site_name, ids=True)}
<div id="main">
<div id="crumbs"><a href="/">{site_name}</a> &gt; <a href="{href(None)}">{b.name}</a> &gt; {c.title}</div>
<h1 id="chaptertitle">{c.title}</h1>
<div id="readbtn">{nav}</div>
<div id="booktext">
{p_lines(c.paragraphs)}
</div>
<div id="readbtn2">{nav}</div>
</div>
{footer(site_name, ids=True)}"""))
    s.reference = """
# ids name every part: the newest chapters in #newest above the full list in #chapterlist; <p> bodies.
book:
  name: '#bookname'
  contentlist: '#chapterlist li > a'
  author: '#author'
  intro: '#bookintro'
  cover: '#bookimg img'
chapter:
  chaptername: '#chaptertitle'
  content: '#booktext'
  text: tidy
"""
    return s


@family
def latest_block_below_classes():
    """Classes only; the newest chapters below the full list, in a <ul> of the same class."""
    b = Book(104, 9, "南山记", "采菊人")
    bid, site_name = 8830, "南山文学"
    s = Site("/novel/%d/" % bid, b)
    href = lambda c: "/novel/%d/%d.html" % (bid, c.cid) if c else "/novel/%d/" % bid
    s.add(s.catalogue, doc("%s全文阅读_%s" % (b.name, site_name), f"""
{top_nav(site_name)}
<div class="book-detail">
<div class="book-cover"><img src="/img/{bid}.jpg"></div>
<div class="book-text">
<div class="book-title"><h2>{b.name}</h2><span class="book-author">{b.author} 著</span></div>
<div class="book-desc">{b.intro}</div>
</div>
</div>
<div class="catalog-box">
<div class="catalog-head">目录 · 共{len(b.chapters)}章</div>
<ul class="catalog">
{links(b.chapters, href)}
</ul>
</div>
<div class="recent">
<div class="catalog-head">最近更新</div>
<ul class="catalog">
{links(reversed(b.chapters[-4:]), href)}
</ul>
</div>
{footer(site_name)}"""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
{top_nav(site_name)}
<div class="read-wrap">
<div class="article-title"><h2>{c.title}</h2></div>
<div class="article-info"><span>作者：{b.author}</span><span>更新时间：2020-09-1{i % 10}</span></div>
<div class="article-body">
{p_lines(c.paragraphs)}
</div>
<div class="article-nav">{nav(href, prev, nxt)}</div>
</div>
{footer(site_name)}"""))
    s.reference = """
# Classes only. The newest chapters come below the full list, in a <ul class="catalog"> of their own
# block: only the list inside .catalog-box is the book.
book:
  name: .book-title > h2
  contentlist: .catalog-box > ul.catalog > li > a
  intro: .book-desc
  cover: .book-cover img
chapter:
  chaptername: .article-title > h2
  content: .article-body
  text: tidy
"""
    return s


@family
def newest_first_volumes_gbk():
    """The newest chapter first in ul#chapterList, with <li class="volume"> headings; GBK."""
    b = Book(105, 12, "江雪集", "柳子")
    bid = 4417
    s = Site("/book/%d/" % bid, b, charset="gbk")
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    items = []
    for volume, chapters in (("第二卷 孤舟", b.chapters[6:]), ("第一卷 千山", b.chapters[:6])):
        items.append('<li class="volume">%s</li>' % volume)
        items += ['<li><a href="%s">%s</a></li>' % (href(c), c.title) for c in reversed(chapters)]
    items = "\n".join(items)
    s.add(s.catalogue, doc("%s最新章节列表" % b.name, f"""
<div class="top"><a href="/">江雪书院</a> | <a href="/login.php">登录</a> | <a href="/register.php">注册</a></div>
<dl class="jieshao">
<dt><img src="/cover/{bid}.jpg" alt="{b.name}"></dt>
<dd class="jieshao_content">
<h1><a href="{href(None)}">{b.name}</a></h1>
<h2>作者：<a href="/author/{b.author}/">{b.author}</a></h2>
<h3>{b.intro}</h3>
</dd>
</dl>
<div class="mulu"><h2 class="mulu_title">最新章节（倒序）</h2>
<ul id="chapterList">
{items}
</ul></div>
<div class="footer">江雪书院 版权所有</div>""", META_GBK))
    for i, c, prev, nxt in b.walk():
        body = p_lines(c.paragraphs + ["（本章完）", "手机阅读：m.jiangxue.net"])
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="top"><a href="/">江雪书院</a> &gt; <a href="{href(None)}">{b.name}</a></div>
<div class="read">
<h1>{c.title}</h1>
<div class="info">作者：{b.author}　更新：2019-12-0{i % 9 + 1}</div>
<div id="contentbox">
{body}
</div>
<div class="pager">{nav(href, prev, nxt)}</div>
</div>""", META_GBK))
    s.junk = ["本章完", "手机阅读"]
    s.reference = """
# The newest chapter first, in ul#chapterList with volume headings between; reversed into reading order.
book:
  name: dl.jieshao dd.jieshao_content h1 > a
  contentlist: ul#chapterList > li:not(.volume) > a
  reverse: true
  author: dl.jieshao dd.jieshao_content h2
  intro: dl.jieshao dd.jieshao_content h3
  cover: dl.jieshao dt img
chapter:
  chaptername: h1
  content: div#contentbox
  text: tidy
  remove:
    - '^[（(]?本章完[)）]?$'
    - '^手机阅读[：:].*$'
site:
  charset: auto
"""
    return s


@family
def newest_first_chinese_numerals():
    """A newest-first <dl> of 第十二章-style titles; GBK said only by the Content-Type header."""
    b = Book(106, 12, "霜天晓", "寒山子", numerals="chinese")
    bid = 920
    s = Site("/html/%d/" % bid, b, charset="gbk")
    s.everywhere["content_type"] = "text/html; charset=gbk"
    href = lambda c: "/html/%d/%d.html" % (bid, c.cid) if c else "/html/%d/" % bid
    dd = "\n".join('<dd><a href="%s" title="%s">%s</a></dd>' % (href(c), c.title, c.title) for c in reversed(b.chapters))
    s.add(s.catalogue, doc("%s章节目录" % b.name, f"""
<div class="topbar"><span>霜天小说网</span><a href="/">首页</a><a href="/bookcase/">我的书架</a></div>
<div class="bookinfo">
<h1 class="booktitle">{b.name}</h1>
<p class="booktag"><span>历史</span><span>连载</span></p>
<p>作者：{b.author}</p>
<p class="bookintro">{b.intro}</p>
</div>
<div class="listbox">
<h2 class="layout-tit">《{b.name}》章节目录（倒序）</h2>
<dl class="chapter-list">
{dd}
</dl>
</div>
<div class="footer">霜天小说网</div>""", meta=""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s_%s_霜天小说网" % (c.title, b.name), f"""
<div class="topbar"><span>霜天小说网</span><a href="/">首页</a><a href="{href(None)}">{b.name}</a></div>
<div class="reader">
<h2 class="chapter-name">{c.title}</h2>
<div class="readcontent">
{br_lines(c.paragraphs, indent=EMSP, sep="<br>")}
</div>
<div class="readpage">{nav(href, prev, nxt)}</div>
</div>
<div class="footer">霜天小说网</div>""", meta=""))
    s.reference = """
# The list newest first, chapter numbers in Chinese numerals; GBK with no <meta>, only the header says so.
book:
  name: .bookinfo > h1.booktitle
  contentlist: dl.chapter-list > dd > a
  reverse: true
  intro: .bookintro
chapter:
  chaptername: .reader > h2.chapter-name
  content: .readcontent
  text: tidy
site:
  charset: auto
"""
    return s


@family
def jieqi_table_relative_gbk():
    """Links four to a <tr> in td.ccss, relative to the catalogue's path; ads inside the body; GBK."""
    b = Book(107, 10, "枫桥夜泊", "张生")
    base = "/files/article/html/33/33815/"
    s = Site(base, b, charset="gbk")
    s.answer = "y"
    rows = []
    for volume, chapters in (("第一卷 姑苏", b.chapters[:5]), ("第二卷 寒山", b.chapters[5:])):
        rows.append('<tr><td class="vcss" colspan="4">%s</td></tr>' % volume)
        cells = ['<td class="ccss"><a href="%d.html">%s</a></td>' % (c.cid, c.title) for c in chapters]
        cells += ['<td class="ccss">&nbsp;</td>'] * (-len(cells) % 4)
        rows += ["<tr>%s</tr>" % "".join(cells[k:k + 4]) for k in range(0, len(cells), 4)]
    rows = "\n".join(rows)
    s.add(base, doc("%s最新章节_%s" % (b.name, b.name), f"""
<div id="header"><a href="/">枫桥文学</a></div>
<div id="title">{b.name}</div>
<div id="info">作者：{b.author}　<a href="/modules/article/addbookcase.php?bid=33815">加入书架</a></div>
<table class="css" cellspacing="1" cellpadding="0" bgcolor="#E4E4E4" id="at">
{rows}
</table>
<div id="footer">枫桥文学</div>""", META_GBK))
    for i, c, prev, nxt in b.walk():
        ph = "%d.html" % prev.cid if prev else "index.html"
        nh = "%d.html" % nxt.cid if nxt else "index.html"
        body = br_lines(c.paragraphs[:2]) + '\n<script type="text/javascript">show_ad("middle");</script>\n' + \
            '<ins class="adsbygoogle" data-ad-client="ca-pub-0">广告</ins>\n' + br_lines(c.paragraphs[2:]) + \
            "\n—— 本书首发 www.fengqiao.org ——<br />\n<center><a href=\"index.html\">返回书页</a></center>"
        s.add(base + "%d.html" % c.cid, doc("%s %s" % (b.name, c.title), f"""
<div id="header"><a href="/">枫桥文学</a></div>
<div id="title">{c.title}</div>
<div id="content">{body}</div>
<div id="footlink"><a href="{ph}">上一页</a><a href="index.html">返回目录</a><a href="{nh}">下一页</a></div>
<div id="footer">枫桥文学</div>""", META_GBK))
    s.junk = ["本书首发", "返回书页", "广告"]
    s.reference = """
# A table of links, four a row, relative to the catalogue's path (answer y); the title in #title on
# both pages; ads and a script inside the body.
book:
  name: '#title'
  contentlist: table.css td.ccss > a
chapter:
  chaptername: '#title'
  content: '#content'
  text: tidy
  drop: script, .adsbygoogle, center
  remove:
    - '^[-—]*\\s*(本书|本站)首发.*$'
site:
  charset: auto
"""
    return s


@family
def table_full_links():
    """Classes only; <td> cells of full http:// links, below an info table whose cells hold links too."""
    b = Book(108, 9, "渭城曲", "王孙")
    bid = 6612
    s = Site("/txt/%d/" % bid, b)
    href = lambda c: "http://%s/txt/%d/%d.html" % (HOST, bid, c.cid) if c else "http://%s/txt/%d/" % (HOST, bid)
    cells = ["<td><a href=\"%s\">%s</a></td>" % (href(c), c.title) for c in b.chapters]
    cells += ["<td></td>"] * (-len(cells) % 3)
    rows = "\n".join("<tr>%s</tr>" % "".join(cells[k:k + 3]) for k in range(0, len(cells), 3))
    s.add(s.catalogue, doc("%s - 渭城书阁" % b.name, f"""
<div class="head"><a href="http://{HOST}/">渭城书阁</a></div>
<div class="bookhead"><table class="info">
<tr><td class="label">书名</td><td class="value"><h1>{b.name}</h1></td></tr>
<tr><td class="label">作者</td><td class="value"><a href="http://{HOST}/author/{b.author}/">{b.author}</a></td></tr>
<tr><td class="label">状态</td><td class="value">连载中</td></tr>
<tr><td class="label">操作</td><td class="value"><a href="http://{HOST}/shelf/?add={bid}">加入书架</a></td></tr>
</table></div>
<div class="chapters"><table class="list"><tbody>
{rows}
</tbody></table></div>
<div class="foot">渭城书阁</div>"""))
    for i, c, prev, nxt in b.walk():
        s.add("/txt/%d/%d.html" % (bid, c.cid), doc("%s_%s" % (c.title, b.name), f"""
<div class="head"><a href="http://{HOST}/">渭城书阁</a> &gt; <a href="{href(None)}">{b.name}</a></div>
<div class="txt-head"><h1>{c.title}</h1></div>
<div class="txt-nav"><a href="{href(prev)}">上一章</a> | <a href="{href(None)}">目录</a> | <a href="{href(nxt)}">下一章</a></div>
<div class="txt-body">
{br_lines(c.paragraphs, indent=EMSP)}
</div>
<div class="foot">渭城书阁</div>"""))
    s.reference = """
# Classes only; chapter links are full URLs in the cells of .chapters' table (the info table above has
# links in its cells too).
book:
  name: .bookhead h1
  contentlist: .chapters table td > a
  links: resolve
chapter:
  chaptername: .txt-head > h1
  content: .txt-body
  text: tidy
"""
    return s


@family
def bare_links_div():
    """Bare <a> elements side by side in #chapters; the author's other books in bare <a>s too."""
    b = Book(109, 8, "竹里馆", "幽篁")
    bid = 271
    s = Site("/novel/%d.html" % bid, b)
    href = lambda c: "/novel/%d/%d.html" % (bid, c.cid) if c else "/novel/%d.html" % bid
    links = "\n".join('<a href="%s">%s</a>' % (href(c), c.title) for c in b.chapters)
    s.add(s.catalogue, doc("%s_幽篁小说" % b.name, f"""
<div id="top"><a href="/">幽篁小说</a></div>
<div id="bookname"><h1>{b.name}</h1><span id="writer">作者：{b.author}</span></div>
<div id="desc">{b.intro}</div>
<div id="chapters">
{links}
</div>
<div id="authorbooks">作者其他作品：<a href="/novel/12.html">山中问答</a> <a href="/novel/13.html">渔父</a> <a href="/novel/14.html">鹿柴</a></div>
<div id="pagelinks"><a href="/top/">排行榜</a> <a href="/full/">完本</a> <a href="/new/">最新入库</a></div>"""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s - %s" % (c.title, b.name), f"""
<div id="top"><a href="/">幽篁小说</a> &gt; <a href="{href(None)}">{b.name}</a></div>
<div id="chapterbox">
<h2>{c.title}</h2>
<div id="txt">
{br_lines(c.paragraphs, indent=EMSP, sep="<br>")}
</div>
</div>
<div id="pagelinks"><a href="{href(prev)}">上一章</a> <a href="{href(None)}">目录</a> <a href="{href(nxt)}">下一章</a></div>"""))
    s.reference = """
# Chapter links are bare <a> children of #chapters; the catalogue is a page of its own name.
book:
  name: '#bookname > h1'
  contentlist: '#chapters > a'
  intro: '#desc'
chapter:
  chaptername: '#chapterbox > h2'
  content: '#txt'
  text: tidy
"""
    return s


@family
def paged_select():
    """The default layout over three pages named by a <select>; each page repeats the newest three."""
    b = Book(110, 15, "登楼赋", "王粲")
    bid = 1550
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    page_paths = ["/book/%d/index.html" % bid, "/book/%d/index_2.html" % bid, "/book/%d/index_3.html" % bid]
    s.pages = [s.catalogue] + page_paths
    options = "".join('<option value="%s">第%d - %d章</option>' % (p, k * 5 + 1, k * 5 + 5) for k, p in enumerate(page_paths))
    for k, path in enumerate(page_paths):
        text = doc("%s最新章节列表（第%d页）" % (b.name, k + 1), f"""
{top_nav("登楼书屋", ids=True)}
<div id="info"><h1>{b.name}</h1><p>作者：{b.author}</p><p>最后更新：2021-11-30</p></div>
<div id="intro">{b.intro}</div>
<div id="list"><dl>
<dt>{b.name} 最新章节</dt>
{links(reversed(b.chapters[-3:]), href, "dd")}
<dt>{b.name} 正文（第{k + 1}页）</dt>
{links(b.chapters[k * 5:k * 5 + 5], href, "dd")}
</dl></div>
<div class="listpage">选择页码：<select id="indexselect" onchange="location.href=this.value">{options}</select></div>
{footer("登楼书屋", ids=True)}""")
        s.add(path, text)  # the first is the catalogue's own file, /book/N/ and /book/N/index.html alike
    for i, c, prev, nxt in b.walk():
        body = br_lines(["一秒记住【登楼书屋】，精彩小说无弹窗免费阅读！"] + c.paragraphs + ["最新网址：www.denglou.net"])
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
{top_nav("登楼书屋", ids=True)}
<div class="bookname"><h1>{c.title}</h1>
<div class="bottem1">{nav(href, prev, nxt)}</div></div>
<div id="content">{body}</div>
{footer("登楼书屋", ids=True)}"""))
    s.junk = ["一秒记住", "最新网址"]
    s.reference = """
# The default layout over pages: #indexselect names all of them on every page, and each page repeats
# the newest chapters above its part of the list; a chapter met again keeps its last place.
book:
  name: '#info>h1'
  contentlist: '#list dd > a'
  pages: '#indexselect option'
  unique: true
  intro: '#intro'
chapter:
  chaptername: .bookname h1
  content: '#content'
  text: tidy
  remove:
    - '^一秒记住【[^】]*】.*$'
    - '^最新网址[：:].*$'
"""
    return s


@family
def paged_next_chain():
    """Classes only; the catalogue over three pages linked only by 上一页/下一页, relative to each page."""
    b = Book(111, 13, "长亭送别", "灞桥客")
    bid = 7703
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    names = ["", "index_2.html", "index_3.html"]
    s.pages = ["/book/%d/%s" % (bid, n) for n in names]
    parts = [b.chapters[0:5], b.chapters[5:10], b.chapters[10:]]
    for k, chapters in enumerate(parts):
        pager = []
        if k > 0:
            pager.append('<a class="prev" href="%s">上一页</a>' % (names[k - 1] or "/book/%d/" % bid))
        pager.append('<span class="num">第%d/%d页</span>' % (k + 1, len(parts)))
        if k + 1 < len(parts):
            pager.append('<a class="next" href="%s">下一页</a>' % names[k + 1])
        li = links(chapters, href)
        s.add(s.pages[k], doc("%s目录_第%d页" % (b.name, k + 1), f"""
{top_nav("灞桥书院")}
<div class="book-box">
<div class="book-name"><h1>{b.name}</h1></div>
<p class="book-writer">作者：{b.author}</p>
<p class="book-summary">{b.intro}</p>
</div>
<div class="chapter-box">
<ul class="chapter-list">
{li}
</ul>
<div class="pagination">{"".join(pager)}</div>
</div>
{footer("灞桥书院")}"""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s-%s" % (c.title, b.name), f"""
{top_nav("灞桥书院")}
<div class="chapter-wrap">
<div class="chapter-title"><h1>{c.title}</h1></div>
<div class="chapter-content">
{p_lines(c.paragraphs)}
</div>
<div class="chapter-pager">{nav(href, prev, nxt)}</div>
</div>
{footer("灞桥书院")}"""))
    s.reference = """
# Classes only; the catalogue goes on over pages linked by 上一页/下一页 in .pagination.
book:
  name: .book-name > h1
  contentlist: ul.chapter-list > li > a
  pages: .pagination a
  intro: .book-summary
chapter:
  chaptername: .chapter-title > h1
  content: .chapter-content
  text: tidy
"""
    return s


def split_pages(book, counts):
    """Each chapter's paragraphs cut into as many pages as counts says (cycled)."""
    out = []
    for i, c in enumerate(book.chapters):
        n = counts[i % len(counts)]
        n = min(n, len(c.paragraphs))
        step = -(-len(c.paragraphs) // n)
        out.append([c.paragraphs[k:k + step] for k in range(0, len(c.paragraphs), step)])
    return out


@family
def listmain_chapter_pages():
    """One <dl> in .listmain, the newest first; chapters over pages (123_2.html) through #pb_next."""
    b = Book(112, 10, "鹳雀楼", "之涣")
    bid = 390
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    s.add(s.catalogue, doc("%s_%s最新章节" % (b.name, b.name), f"""
<div class="header"><div class="wrap"><a class="logo" href="/">鹳雀书阁</a></div></div>
<div class="book">
<div class="info">
<div class="cover"><img src="/bookimg/{bid}.jpg" alt="{b.name}"></div>
<h1>{b.name}</h1>
<div class="small"><span>作者：{b.author}</span><span>分类：历史</span><span>状态：连载</span></div>
<div class="intro"><dl><dd>{b.intro}</dd></dl></div>
</div>
</div>
<div class="listmain">
<dl>
<dt>《{b.name}》最新章节</dt>
{links(reversed(b.chapters[-6:]), href, "dd")}
<dt>《{b.name}》正文卷</dt>
{links(b.chapters, href, "dd")}
</dl>
</div>
<div class="footer">鹳雀书阁</div>"""))
    pages = split_pages(b, [1, 2, 3, 2])
    for i, c, prev, nxt in b.walk():
        n = len(pages[i])
        for k, part in enumerate(pages[i]):
            path = href(c) if k == 0 else "/book/%d/%d_%d.html" % (bid, c.cid, k + 1)
            title = c.title if k == 0 else "%s（%d/%d）" % (c.title, k + 1, n)
            lines = ["请收藏本站：https://www.guanque.cc。笔趣阁手机版：https://m.guanque.cc"] + part
            if k + 1 < n:
                lines.append("本章未完，请点击下一页继续阅读")
                onward = '<a id="pb_next" href="%d_%d.html">下一页</a>' % (c.cid, k + 2)
            else:
                onward = '<a id="pb_next" href="%s">下一章</a>' % href(nxt)
            back = href(prev) if k == 0 else (href(c) if k == 1 else "/book/%d/%d_%d.html" % (bid, c.cid, k))
            s.add(path, doc("%s_%s" % (title, b.name), f"""
<div class="header"><div class="wrap"><a class="logo" href="/">鹳雀书阁</a></div></div>
<div class="book reader">
<div class="content">
<h1>{title}</h1>
<div id="chaptercontent" class="Readarea ReadAjax_content">{br_lines(lines, indent="&emsp;&emsp;", sep="<br><br>")}</div>
<div class="Readpage pagedown"><a id="pb_prev" href="{back}" class="Readpage_up">{"上一章" if k == 0 else "上一页"}</a><a id="pb_mulu" href="{href(None)}">目录</a>{onward}</div>
</div>
</div>
<div class="footer">鹳雀书阁</div>"""))
    s.junk = ["请收藏本站", "本章未完"]
    s.reference = """
# One <dl> in .listmain: the newest chapters first, then after the second <dt> every chapter. A chapter
# goes on over pages (123_2.html, ...) through #pb_next, which says 下一章 on its last page.
book:
  name: .book .info h1
  contentlist: .listmain dl > dt:nth-of-type(2) ~ dd > a
  author: .book .info .small span:first-child
  intro: .book .info .intro dd
  cover: .book .info .cover img
chapter:
  chaptername: .content h1
  content: '#chaptercontent'
  next: '#pb_next'
  nexttext: '^下一页$'
  text: tidy
  remove:
    - '本章未完，请点击下一页继续阅读'
    - '^请收藏本站[：:].*$'
"""
    return s


@family
def chapter_pages_counter_title():
    """ids; chapters over pages whose every page's title carries （k/n）; the newest chapter's 下一章 is a 404."""
    b = Book(113, 9, "夜雨寄北", "义山")
    bid = 2288
    s = Site("/%d/" % bid, b)
    href = lambda c: "/%d/%d.html" % (bid, c.cid) if c else "/%d/" % bid
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s目录" % b.name, f"""
<div id="head"><a href="/">巴山夜雨</a></div>
<div id="novelinfo"><h1>{b.name}</h1><p id="novelauthor">作者：{b.author}</p><div id="novelintro">{b.intro}</div></div>
<div id="novellist"><ul>
{li}
</ul></div>"""))
    pages = split_pages(b, [2, 1, 3])
    for i, c, prev, nxt in b.walk():
        n = len(pages[i])
        for k, part in enumerate(pages[i]):
            path = href(c) if k == 0 else "/%d/%d_%d.html" % (bid, c.cid, k + 1)
            title = c.title if n == 1 else "%s（%d/%d）" % (c.title, k + 1, n)
            lines = list(part)
            if k + 1 < n:
                lines.append("--&gt;&gt;本章未完，点击下一页继续阅读")
                onward = '<a id="next_url" href="%d_%d.html">下一页</a>' % (c.cid, k + 2)
            else:
                # the newest chapter's 下一章 names the page the next chapter will have
                onward = '<a id="next_url" href="%s">下一章</a>' % (href(nxt) if nxt else "/%d/%d.html" % (bid, c.cid + 1))
            nav = '<a id="prev_url" href="%s">上一章</a><a id="index_url" href="%s">目录</a>%s' % (href(prev), href(None), onward)
            s.add(path, doc("%s_%s" % (title, b.name), f"""
<div id="head"><a href="/">巴山夜雨</a></div>
<div id="box">
<h1 id="chapter_title">{title}</h1>
<div id="readnav">{nav}</div>
<div id="novelcontent">
{p_lines(lines)}
</div>
<div id="readnav2">{nav}</div>
</div>"""))
    s.junk = ["本章未完", "（1/", "（2/"]
    s.reference = """
# ids; chapters go on over pages through #next_url, which says 下一章 on a chapter's last page (the
# newest chapter's points at a page not written yet). Titles of such chapters carry a page counter.
book:
  name: '#novelinfo > h1'
  contentlist: '#novellist li > a'
  author: '#novelauthor'
  intro: '#novelintro'
chapter:
  chaptername: '#chapter_title'
  content: '#novelcontent'
  next: '#next_url'
  nexttext: '^下一页$'
  titleremove: '[（(]\\d+/\\d+[)）]'
  text: tidy
  remove:
    - '^-->>本章未完，点击下一页继续阅读$'
"""
    return s


@family
def meta_title_p_body():
    """The title only in <meta property="og:novel:book_name">; <p> paragraphs in .chapter > .txt."""
    b = Book(114, 10, "春江花月", "若虚")
    bid = 45
    s = Site("/info/%d/" % bid, b)
    href = lambda c: "/chapter/%d/%d.html" % (bid, c.cid) if c else "/info/%d/" % bid
    head = f"""<meta property="og:type" content="novel">
<meta property="og:title" content="{b.name}">
<meta property="og:description" content="{b.intro}">
<meta property="og:image" content="/cover/{bid}.jpg">
<meta property="og:novel:category" content="古典">
<meta property="og:novel:author" content="{b.author}">
<meta property="og:novel:book_name" content="{b.name}">
<meta property="og:novel:read_url" content="{href(None)}">
<meta property="og:novel:status" content="连载">
<meta property="og:novel:latest_chapter_name" content="{b.chapters[-1].title}">
"""
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s_%s_花月书城" % (b.name, b.author), f"""
<div class="header"><a href="/">花月书城</a><a href="/user/">用户中心</a></div>
<div class="crumbs"><a href="/">首页</a> / <a href="/gudian/">古典</a> / 章节目录</div>
<div class="catalog">
<div class="catalog-title">章节目录</div>
<ul>
{li}
</ul>
</div>
<div class="footer">花月书城</div>""", head=head))
    for i, c, prev, nxt in b.walk():
        lines = c.paragraphs[:3] + ["请记住本书首发域名：www.huayue.cc。花月书城手机版阅读网址：m.huayue.cc"] + c.paragraphs[3:]
        s.add(href(c), doc("%s_%s_花月书城" % (c.title, b.name), f"""
<div class="header"><a href="/">花月书城</a><a href="/user/">用户中心</a></div>
<div class="chapter">
<h1>{c.title}</h1>
<div class="txt">
{p_lines(lines)}
</div>
<div class="chapter-nav">{nav(href, prev, nxt)}</div>
</div>
<div class="footer">花月书城</div>"""))
    s.junk = ["请记住本书首发域名"]
    s.reference = """
# The title only in the page head's og:novel:book_name; <p> paragraphs in .chapter > .txt.
book:
  name: 'meta[property="og:novel:book_name"]'
  nameattr: content
  contentlist: .catalog ul > li > a
  author: 'meta[property="og:novel:author"]'
  intro: 'meta[property="og:description"]'
  cover: 'meta[property="og:image"]'
chapter:
  chaptername: .chapter > h1
  content: .chapter > .txt
  text: tidy
  remove:
    - '^请记住本书首发域名[：:].*$'
"""
    return s


@family
def h1_cluttered_title():
    """The <h1> says 书名最新章节 and <title> more still: no element holds the bare title."""
    b = Book(115, 8, "桃花源", "武陵人")
    bid = 3301
    s = Site("/%d_%d/" % (bid // 1000, bid), b)
    href = lambda c: "%s%d.html" % (s.catalogue, c.cid) if c else s.catalogue
    head = f'<meta name="keywords" content="{b.name},{b.name}最新章节,{b.name}全文阅读">\n'
    s.add(s.catalogue, doc("%s最新章节列表_%s全文阅读_桃源书屋" % (b.name, b.name), f"""
<div class="nav"><a href="/">桃源书屋</a></div>
<div class="detail">
<h1>{b.name}最新章节</h1>
<p class="author">{b.author} 著 · 连载中</p>
</div>
<div class="newest-box"><h2>最新章节</h2><ul class="section-list">
{links(reversed(b.chapters[-4:]), href)}
</ul></div>
<div class="section-box"><h2>正文</h2><ul class="section-list">
{links(b.chapters, href)}
</ul></div>""", head=head))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s_%s最新章节_桃源书屋" % (c.title, b.name), f"""
<div class="nav"><a href="/">桃源书屋</a> &gt; <a href="{href(None)}">{b.name}最新章节</a></div>
<div class="reader-main">
<h1 class="title">{c.title}</h1>
<div class="content">
{p_lines(c.paragraphs)}
</div>
<div class="section-opt"><a href="{href(prev)}">上一章</a><a href="{href(None)}">章节列表</a><a href="{href(nxt)}">下一章</a></div>
</div>"""))
    s.reference = f"""
# No element holds the bare title (the <h1> reads {b.name}最新章节): it is written out. The newest
# chapters sit above the list in .newest-box.
book:
  title: {b.name}
  contentlist: .section-box .section-list > li > a
chapter:
  chaptername: .reader-main > h1.title
  content: .reader-main > .content
  text: tidy
"""
    return s


@family
def chapter_title_has_book_name():
    """The chapter's <h1> reads 书名 第N章 …: the book's name comes off the title."""
    b = Book(116, 10, "阳关三叠", "渭城客")
    bid = 6071
    s = Site("/book_%d/" % bid, b)
    href = lambda c: "/book_%d/%d.html" % (bid, c.cid) if c else "/book_%d/" % bid
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s目录" % b.name, f"""
<div class="logo"><a href="/">阳关书舍</a></div>
<div class="introduce">
<h1>{b.name}</h1>
<p class="bq"><span>作者：{b.author}</span><span>状态：连载</span></p>
<p class="jj">{b.intro}</p>
</div>
<div class="ml_list"><ul>
{li}
</ul></div>"""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s %s" % (b.name, c.title), f"""
<div class="logo"><a href="/">阳关书舍</a></div>
<div class="h1title"><h1>{b.name} {c.title}</h1></div>
<div id="htmlContent" class="contentbox">
{br_lines(c.paragraphs, indent=EMSP, sep="<br /><br />")}
</div>
<div class="chapterpage"><a href="{href(prev)}">上一章</a><a href="{href(None)}">返回目录</a><a href="{href(nxt)}">下一章</a></div>"""))
    s.reference = f"""
# The chapter title element starts with the book's name, which comes off.
book:
  name: .introduce > h1
  contentlist: .ml_list li > a
  intro: .introduce > .jj
chapter:
  chaptername: .h1title > h1
  titleremove: '^{b.name}\\s*'
  content: '#htmlContent'
  text: tidy
"""
    return s


@family
def hidden_copy_inline_style():
    """A longer stale copy of the body, hidden by an inline display:none, before the real one of the same class."""
    b = Book(117, 9, "山居秋暝", "摩诘")
    bid = 1402
    s = Site("/shu/%d/" % bid, b)
    href = lambda c: "/shu/%d/%d.html" % (bid, c.cid) if c else "/shu/%d/" % bid
    dd = links(b.chapters, href, "dd")
    s.add(s.catalogue, doc("%s_秋暝文学" % b.name, f"""
{top_nav("秋暝文学", ids=True)}
<div id="bookinfo"><h1>{b.name}</h1><p>作者：{b.author}</p></div>
<div id="chapters"><dl>
{dd}
</dl></div>"""))
    for i, c, prev, nxt in b.walk():
        old = b.stale(c)
        s.junk += old[:2]
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
{top_nav("秋暝文学", ids=True)}
<div id="readerbox">
<h1 class="readtitle">{c.title}</h1>
<div class="readcontent" style="display: none;">
{p_lines(old)}
</div>
<div class="readcontent" id="rtext">
{p_lines(c.paragraphs)}
</div>
<div class="readnav">{nav(href, prev, nxt)}</div>
</div>"""))
    s.reference = """
# Before the body a longer, older copy of it hides under an inline display:none, of the same class:
# the body is the one with the id.
book:
  name: '#bookinfo > h1'
  contentlist: '#chapters dd > a'
chapter:
  chaptername: '#readerbox > h1.readtitle'
  content: '#rtext'
  text: tidy
"""
    return s


@family
def hidden_attr_inside_body():
    """The title, an info line and ad slots inside the body's element; a stale copy there with `hidden`."""
    b = Book(118, 10, "出塞曲", "龙城飞将")
    bid = 73019
    s = Site("/book/%d.htm" % bid, b)
    href = lambda c: "/txt/%d/%d" % (bid, c.cid) if c else "/book/%d.htm" % bid
    li = "\n".join('<li data-num="%d"><a href="%s">%s</a></li>' % (k + 1, href(c), c.title) for k, c in enumerate(b.chapters))
    s.add(s.catalogue, doc("%s最新章节" % b.name, f"""
<div class="header"><a href="/">出塞书吧</a></div>
<div class="bread"><a href="/">首页</a> &gt; <a href="/lishi/">历史</a> &gt; {b.name}</div>
<div class="booknav2"><h1><a href="{href(None)}">{b.name}</a></h1><p>作者：<a href="/author/{b.author}">{b.author}</a></p><p>分类：历史　字数：12.3万</p></div>
<div class="catalog" id="catalog">
<h3>《{b.name}》正文</h3>
<ul>
{li}
</ul>
</div>"""))
    for i, c, prev, nxt in b.walk():
        old = b.stale(c)
        s.junk += old[:2]
        text = "\n".join("&emsp;&emsp;%s<br /><br />" % p for p in c.paragraphs)
        s.add(href(c), doc("%s-%s" % (c.title, b.name), f"""
<div class="header"><a href="/">出塞书吧</a></div>
<div class="mybox">
<div class="txtnav">
<h1 class="hide720">{c.title}</h1>
<div class="txtinfo hide720"><span>2022-03-0{i % 9 + 1}</span> <span>作者：{b.author}</span></div>
<div id="txtright"><script>loadAdv(2, 0);</script></div>
{text}
<div class="bak" hidden>
{p_lines(old)}
</div>
<div class="bottom-ad"><script>loadAdv(3, 0);</script></div>
</div>
<div class="page1">{nav(href, prev, nxt)}</div>
</div>"""))
    s.junk.append("作者：" + b.author)
    s.reference = """
# The body's element .txtnav also holds the title, a line of date and author, ad slots, and a longer
# stale copy with the hidden attribute: all dropped.
book:
  name: .booknav2 > h1 > a
  contentlist: '#catalog ul > li > a'
  author: .booknav2 > p:first-of-type > a
chapter:
  chaptername: .txtnav > h1
  content: .txtnav
  drop: 'h1, .txtinfo, script, [hidden]'
  text: tidy
"""
    return s


@family
def hidden_class_style():
    """A longer stale copy in an element of the body's class that the page's <style> hides."""
    b = Book(119, 8, "烟雨楼台", "杜牧之")
    bid = 518
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    li = links(b.chapters, href)
    style = "<style>\nbody{margin:0;font-size:16px}\n.read-box .kt{display:none}\n.readtxt p{text-indent:2em}\n</style>\n"
    s.add(s.catalogue, doc("%s章节列表" % b.name, f"""
<div class="top">烟雨书楼</div>
<div class="bookmain"><div class="bookname"><h1>{b.name}</h1></div><div class="bookauthor">作者：{b.author}</div></div>
<div class="booklist"><ul>
{li}
</ul></div>""", head=style))
    for i, c, prev, nxt in b.walk():
        old = b.stale(c)
        s.junk += old[:2]
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="top">烟雨书楼</div>
<div class="read-box">
<h3 class="read-title">{c.title}</h3>
<div class="readtxt kt">
{p_lines(old)}
</div>
<div class="readtxt">
{p_lines(c.paragraphs)}
</div>
<div class="read-page">{nav(href, prev, nxt)}</div>
</div>""", head=style))
    s.reference = """
# The page's <style> hides .kt: a longer stale copy in a .readtxt of its own, before the body's .readtxt.
book:
  name: .bookname > h1
  contentlist: .booklist li > a
chapter:
  chaptername: .read-box > h3.read-title
  content: .read-box > .readtxt:not(.kt)
  text: tidy
"""
    return s


@family
def ads_nav_in_body():
    """Ad blocks, scripts and the 上一章/目录/下一章 bar inside #booktext, a <br> body."""
    b = Book(120, 11, "黄鹤楼", "崔颢")
    bid = 2604
    s = Site("/xs/%d/" % bid, b)
    href = lambda c: "/xs/%d/%d.html" % (bid, c.cid) if c else "/xs/%d/" % bid
    dd = links(b.chapters, href, "dd")
    s.add(s.catalogue, doc("%s最新章节" % b.name, f"""
{top_nav("黄鹤小说网", ids=True)}
<div id="info"><h1>{b.name}</h1><p>作者：{b.author}</p></div>
<div id="list"><dl>
<dt>正文</dt>
{dd}
</dl></div>"""))
    for i, c, prev, nxt in b.walk():
        nav = f'<div class="bottem"><a href="{href(prev)}">上一章</a> | <a href="{href(None)}">目录</a> | <a href="{href(nxt)}">下一章</a></div>'
        half = len(c.paragraphs) // 2
        body = (nav + '\n<div class="ad">黄鹤小说网APP，海量小说免费看，点击下载APP</div>\n' +
                br_lines(c.paragraphs[:half]) + "\n<script>read_ad('m');</script>\n" +
                '<ins class="adsbygoogle" style="display:block" data-ad-slot="77"></ins>\n' +
                br_lines(c.paragraphs[half:]) + "\n" + nav)
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
{top_nav("黄鹤小说网", ids=True)}
<div class="bookname"><h1>{c.title}</h1></div>
<div id="booktext">{body}</div>"""))
    s.junk = ["点击下载APP", "上一章", "下一章"]
    s.reference = """
# Inside #booktext: the navigation bar at both ends, an ad block, a script and an ad slot.
book:
  name: '#info>h1'
  contentlist: '#list dd>a'
chapter:
  chaptername: .bookname h1
  content: '#booktext'
  drop: script, .ad, .bottem, ins
  text: tidy
"""
    return s


@family
def promo_varying_domain():
    """Promotion lines whose domain changes from chapter to chapter; a report line closing each chapter."""
    b = Book(121, 10, "关山月", "太白")
    bid = 9127
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s_关山书海" % b.name, f"""
<div class="topnav"><a href="/">关山书海</a></div>
<div class="bookbox"><div class="bookinfo"><h1 class="bookTitle">{b.name}</h1><p class="booktag">作者：{b.author}</p></div></div>
<div class="chapterbox"><ul class="chapter-ul">
{li}
</ul></div>"""))
    for i, c, prev, nxt in b.walk():
        domain = b.domain()
        lines = ["请记住本书首发域名：%s。关山书海手机版阅读网址：m.%s" % (domain, domain[4:])] + c.paragraphs + ["『点此报错』『加入书签』"]
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="topnav"><a href="/">关山书海</a></div>
<div class="readbox">
<h1 class="readtit">{c.title}</h1>
<div class="readcon">
{p_lines(lines)}
</div>
<div class="readpage">{nav(href, prev, nxt)}</div>
</div>"""))
    s.junk = ["首发域名", "手机版阅读网址", "点此报错"]
    s.reference = """
# Each chapter opens with a promotion line whose domain changes from page to page, and closes with a
# report line.
book:
  name: .bookinfo > h1.bookTitle
  contentlist: .chapterbox li > a
chapter:
  chaptername: .readbox > h1.readtit
  content: .readcon
  text: tidy
  remove:
    - '^请记住本书首发域名[：:].*$'
    - '^『点此报错』.*$'
"""
    return s


@family
def watermark_hex_zero_width():
    """Inside a <p> body: a watermark paragraph, a paragraph of zero-width characters, a hex id line."""
    b = Book(122, 9, "秋夕", "小杜")
    bid = 30411
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    li = "\n".join('<li><a href="%s"><span>%s</span></a></li>' % (href(c), c.title) for c in b.chapters)
    s.add(s.catalogue, doc("%s - 秋夕阅读" % b.name, f"""
<div class="site-head"><a href="/">秋夕阅读</a></div>
<div class="book-intro"><h1 class="name">{b.name}</h1><p class="writer">{b.author}</p><p class="desc">{b.intro}</p></div>
<div class="volume-list"><h3>正文卷</h3><ul class="chapters">
{li}
</ul></div>"""))
    for i, c, prev, nxt in b.walk():
        lines = list(c.paragraphs)
        lines.insert(1 + i % (len(lines) - 1), "\u200b\u200c\u200b")
        lines.insert(2 + i % (len(lines) - 2), "（本章由秋夕阅读整理发布）")
        lines.append(b.hexid())
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="site-head"><a href="/">秋夕阅读</a></div>
<div class="text-wrap">
<div class="text-head"><h3 class="j_chapterName">{c.title}</h3></div>
<div class="read-text">
{p_lines(lines)}
</div>
<div class="chapter-control">{nav(href, prev, nxt)}</div>
</div>"""))
    s.junk = ["整理发布", "\u200b"]
    s.reference = """
# Every chapter holds a watermark paragraph, one of zero-width characters only, and a closing line of
# 32 hex digits (a different one each chapter).
book:
  name: .book-intro > h1.name
  contentlist: .volume-list ul.chapters > li > a
  author: .book-intro > .writer
  intro: .book-intro > .desc
chapter:
  chaptername: .text-head > h3
  content: .read-text
  text: tidy
  remove:
    - '^（本章由秋夕阅读整理发布）$'
    - '^[\\x{200B}\\x{200C}\\x{200D}\\x{FEFF}]+$'
    - '^[0-9a-f]{32}$'
"""
    return s


@family
def mobile_header_bar():
    """A mobile site: a header bar with the book's name on every page, two <ul class="chapter">, #chaptercontent."""
    b = Book(123, 10, "江南春", "樊川")
    bid = 806
    s = Site("/book_%d/" % bid, b)
    href = lambda c: "/book_%d/%d.html" % (bid, c.cid) if c else "/book_%d/" % bid
    bar = f'<div class="header"><a class="back" href="javascript:history.go(-1);">返回</a><h1>{b.name}</h1><a class="bookcase" href="/bookcase/">书架</a></div>'
    s.add(s.catalogue, doc("%s_%s最新章节_江南手机小说" % (b.name, b.name), f"""
{bar}
<div class="synopsisArea">
<div class="synopsisArea_detail"><img src="/cover/{bid}.jpg"><p class="author">作者：{b.author}</p><p class="sort">类别：古典</p><p>状态：连载中</p></div>
<p class="review">{b.intro}</p>
</div>
<div class="recommend">
<h2>{b.name}最新章节</h2>
<ul class="chapter">
{links(reversed(b.chapters[-4:]), href)}
</ul>
<h2>{b.name}章节列表</h2>
<ul class="chapter">
{links(b.chapters, href)}
</ul>
</div>
<div class="footer"><a href="/">首页</a> | <a href="/top/">排行</a> | <a href="/bookcase/">书架</a></div>"""))
    for i, c, prev, nxt in b.walk():
        body = br_lines(c.paragraphs + ["记住手机版网址：m.jiangnan.la"], indent=EMSP, sep="<br><br>")
        pager = f'<div class="Readpage pagedown"><a id="pb_prev" href="{href(prev)}">上一章</a><a id="pb_mulu" href="{href(None)}">目录</a><a id="pb_next" href="{href(nxt)}">下一章</a></div>'
        s.add(href(c), doc("%s_%s_江南手机小说" % (c.title, b.name), f"""
{bar}
<div class="title" id="nr_title">{c.title}</div>
{pager}
<div id="chaptercontent" class="Readarea ReadAjax_content">{body}</div>
{pager}
<div class="footer"><a href="/">首页</a> | <a href="/bookcase/">书架</a></div>"""))
    s.junk = ["记住手机版网址"]
    s.reference = """
# A mobile site: the header bar's <h1> holds the book's name on every page; two <ul class="chapter">,
# the newest four first; the chapter title in #nr_title.
book:
  name: .header > h1
  contentlist: ul.chapter > li > a
  unique: true
  author: .synopsisArea_detail > .author
  intro: .synopsisArea > .review
chapter:
  chaptername: '#nr_title'
  content: '#chaptercontent'
  text: tidy
  remove:
    - '^记住手机版网址[：:].*$'
"""
    return s


@family
def mobile_paged_list():
    """A mobile catalogue over pages of <p><a> links, a <select name="pageselect"> between 上一页 and 下一页."""
    b = Book(124, 14, "枫桥客", "夜半钟")
    bid = 4490
    s = Site("/wap/%d/" % bid, b)
    href = lambda c: "/wap/%d/%d.html" % (bid, c.cid) if c else "/wap/%d/" % bid
    parts = [b.chapters[0:5], b.chapters[5:10], b.chapters[10:]]
    paths = ["/wap/%d/index_%d.html" % (bid, k + 1) for k in range(len(parts))]
    s.pages = [s.catalogue] + paths
    options = "".join('<option value="%s">第%d页</option>' % (p, k + 1) for k, p in enumerate(paths))
    for k, chapters in enumerate(parts):
        prev = '<a href="%s">上一页</a>' % paths[k - 1] if k > 0 else '<span>上一页</span>'
        nxt = '<a href="%s">下一页</a>' % paths[k + 1] if k + 1 < len(parts) else '<span>下一页</span>'
        links = "\n".join('<p><a href="%s">%s</a></p>' % (href(c), c.title) for c in chapters)
        text = doc("%s目录（第%d页）" % (b.name, k + 1), f"""
<header class="channelHeader"><a class="iconback" href="/">&lt;</a><span class="title">{b.name}</span><a class="iconhome" href="/">首页</a></header>
<div class="bookinfo"><p class="name">{b.name}</p><p class="author">作者：{b.author}</p></div>
<div class="directoryArea">
{links}
</div>
<div class="page">{prev}<select name="pageselect" onchange="self.location.href=options[selectedIndex].value">{options}</select>{nxt}</div>""")
        s.add(paths[k], text)
        if k == 0:
            s.add(s.catalogue, text)
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s-%s" % (c.title, b.name), f"""
<header class="channelHeader"><a class="iconback" href="{href(None)}">&lt;</a><span class="title">{b.name}</span></header>
<div class="nr_title">{c.title}</div>
<div id="nr1">
{p_lines(c.paragraphs)}
</div>
<div class="nr_page">{nav(href, prev, nxt)}</div>"""))
    s.reference = """
# A mobile catalogue of <p><a> links over pages, all of them named by the <select> of every page.
book:
  name: .bookinfo > p.name
  contentlist: .directoryArea > p > a
  pages: '.page select[name="pageselect"] option'
chapter:
  chaptername: .nr_title
  content: '#nr1'
  text: tidy
"""
    return s


@family
def base64_writeln():
    """The body only as base64 UTF-8 in document.writeln; a page counter in every chapter title."""
    b = Book(125, 8, "唐诗三百", "蘅塘")
    bid = 12
    s = Site("/b/%d/" % bid, b)
    href = lambda c: "/b/%d/%d.html" % (bid, c.cid) if c else "/b/%d/" % bid
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s_蘅塘书屋" % b.name, f"""
<div class="top"><a href="/">蘅塘书屋</a></div>
<div id="bookinfo"><h1>{b.name}</h1><p>作者：{b.author}</p></div>
<div class="chapterlist"><ul>
{li}
</ul></div>"""))
    for i, c, prev, nxt in b.walk():
        coded = base64.b64encode(p_lines(c.paragraphs).encode("utf-8")).decode("ascii")
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="top"><a href="/">蘅塘书屋</a></div>
<h1 class="chapter-title">{c.title}（1/1）</h1>
<div id="chaptercontent"><script>document.writeln(decodeText("{coded}"));</script></div>
<div class="pager">{nav(href, prev, nxt)}</div>
<script src="/js/decode.js"></script>""", head='<script src="/js/base.js"></script>\n'))
    s.junk = ["（1/1）", "writeln"]
    s.reference = shipped("base64-writeln.yml")
    return s


@family
def shuffled_paragraphs():
    """The paragraphs shuffled in <dd data-id="n">, sorted by the page's own script."""
    b = Book(126, 9, "石壕吏", "少陵")
    bid = 77
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    dd = links(b.chapters, href, "dd")
    s.add(s.catalogue, doc("%s_少陵书斋" % b.name, f"""
<div class="head">少陵书斋</div>
<div class="book-info"><h1>{b.name}</h1><p>作者：{b.author}</p></div>
<dl class="catalog">
{dd}
</dl>"""))
    for i, c, prev, nxt in b.walk():
        order = list(range(len(c.paragraphs)))
        b.rng.shuffle(order)
        items = "\n".join('<dd data-id="%d">%s</dd>' % (k + 1, c.paragraphs[k]) for k in order)
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="head">少陵书斋</div>
<div class="chapter-head"><h2>{c.title}</h2></div>
<div id="article"><dl>
{items}
</dl></div>
<div class="pager">{nav(href, prev, nxt)}</div>
<script>
var box = document.querySelector('#article dl');
[].slice.call(box.children).sort(function (a, b) {{ return a.dataset.id - b.dataset.id; }}).forEach(function (dd) {{ box.appendChild(dd); }});
</script>"""))
    s.reference = shipped("shuffled-paragraphs.yml")
    return s


@family
def utf8_without_meta():
    """UTF-8 pages with no <meta> charset, said only by Content-Type; the list in volumes of their own <ul>."""
    b = Book(127, 12, "将进酒", "谪仙")
    bid = 2019
    s = Site("/book/%d/" % bid, b)
    s.everywhere["content_type"] = "text/html; charset=utf-8"
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    volumes = []
    for name, chapters in (("第一卷 黄河之水", b.chapters[:4]), ("第二卷 高堂明镜", b.chapters[4:8]), ("第三卷 千金散尽", b.chapters[8:])):
        li = links(chapters, href)
        volumes.append('<div class="volume"><h3>%s</h3><ul class="cf">\n%s\n</ul></div>' % (name, li))
    s.add(s.catalogue, doc("%s_谪仙书院" % b.name, f"""
<div class="top-nav"><a href="/">谪仙书院</a></div>
<div class="book-information"><div class="book-info-main"><h1><em>{b.name}</em><span><a href="/author/1/">{b.author}</a> 著</span></h1><p class="intro">{b.intro}</p></div></div>
<div class="volume-wrap">
{chr(10).join(volumes)}
</div>""", meta=""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="top-nav"><a href="/">谪仙书院</a></div>
<div class="main-text-wrap">
<div class="text-head"><h3 class="j_chapterName">{c.title}</h3></div>
<div class="read-content j_readContent">
{p_lines(c.paragraphs)}
</div>
</div>
<div class="chapter-control">{nav(href, prev, nxt)}</div>""", meta=""))
    s.reference = """
# UTF-8 pages without a <meta> charset: only the Content-Type header says so. The list comes in
# volumes, each its own <ul>.
book:
  name: .book-info-main > h1 > em
  contentlist: .volume-wrap .volume li > a
  intro: .book-info-main > .intro
chapter:
  chaptername: h3.j_chapterName
  content: .read-content
  text: tidy
site:
  charset: auto
"""
    return s


@family
def protocol_relative_links():
    """Links written //127.0.0.1:PORT/...; the newest chapters in a panel of their own above the full one."""
    b = Book(128, 11, "破阵子", "稼轩")
    bid = 3377
    s = Site("/html/%d/" % bid, b)
    href = lambda c: "//%s/html/%d/%d.html" % (HOST, bid, c.cid) if c else "//%s/html/%d/" % (HOST, bid)
    dd = lambda cs: "\n".join('<dd class="col-md-3"><a href="%s" title="%s">%s</a></dd>' % (href(c), c.title, c.title) for c in cs)
    s.add(s.catalogue, doc("%s最新章节列表" % b.name, f"""
<nav class="navbar"><a class="navbar-brand" href="//{HOST}/">稼轩书库</a></nav>
<div class="panel panel-default"><div class="panel-body"><div class="bookTitle"><h1>{b.name}</h1></div><p class="booktag">作者：<a href="//{HOST}/author/{b.author}/">{b.author}</a></p><p id="bookIntro">{b.intro}</p></div></div>
<div class="panel panel-default" id="list-chapterNew"><div class="panel-heading">最新章节</div><dl class="panel-body panel-chapterlist">
{dd(reversed(b.chapters[-5:]))}
</dl></div>
<div class="panel panel-default" id="list-chapterAll"><div class="panel-heading">正文</div><dl class="panel-body panel-chapterlist">
{dd(b.chapters)}
</dl></div>"""))
    for i, c, prev, nxt in b.walk():
        s.add("/html/%d/%d.html" % (bid, c.cid), doc("%s_%s" % (c.title, b.name), f"""
<nav class="navbar"><a class="navbar-brand" href="//{HOST}/">稼轩书库</a></nav>
<div class="panel panel-default" id="content">
<div class="panel-heading"><h1 class="readTitle">{c.title}</h1></div>
<div class="panel-body" id="htmlContent">
{br_lines(c.paragraphs)}
</div>
<div class="text-center"><a class="btn" href="{href(prev)}">上一章</a><a class="btn" href="{href(None)}">章节目录</a><a class="btn" href="{href(nxt)}">下一章</a></div>
</div>"""))
    s.reference = """
# Chapter links written //host/...: resolved as a browser does. The newest chapters have a panel of
# their own above #list-chapterAll.
book:
  name: .bookTitle > h1
  contentlist: '#list-chapterAll dd > a'
  links: resolve
  intro: '#bookIntro'
chapter:
  chaptername: h1.readTitle
  content: '#htmlContent'
  text: tidy
"""
    return s


@family
def query_links():
    """The catalogue and the chapters are queries of one script (reader.php?aid=…&cid=…); an <ol> list."""
    b = Book(129, 9, "赤壁怀古", "东坡")
    aid = 1088
    s = Site("/modules/article/reader.php?aid=%d" % aid, b)
    href = lambda c: "reader.php?aid=%d&amp;cid=%d" % (aid, c.cid) if c else "reader.php?aid=%d" % aid
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s_东坡文库" % b.name, f"""
<div id="TopNav"><a href="/">东坡文库</a></div>
<div id="BookTitle"><h2>{b.name}</h2><span>作者：{b.author}</span></div>
<ol class="dirlist">
{li}
</ol>"""))
    for i, c, prev, nxt in b.walk():
        s.add("/modules/article/reader.php?aid=%d&cid=%d" % (aid, c.cid), doc("%s_%s" % (c.title, b.name), f"""
<div id="TopNav"><a href="/">东坡文库</a></div>
<div id="BookCon">
<h1>{c.title}</h1>
<div id="BookText">{br_lines(c.paragraphs)}</div>
<div id="BookNav"><a href="{href(prev)}">上一章</a><a href="{href(None)}">返回目录</a><a href="{href(nxt)}">下一章</a></div>
</div>"""))
    s.reference = """
# The catalogue and every chapter are queries of one script; links such as reader.php?aid=…&cid=… are
# resolved as a browser does.
book:
  name: '#BookTitle > h2'
  contentlist: ol.dirlist > li > a
  links: resolve
chapter:
  chaptername: '#BookCon > h1'
  content: '#BookText'
  text: tidy
"""
    return s


@family
def author_notes_volumes():
    """.listmain markup whose <dt>s are volume headings, not a latest block; unnumbered author notes in the list."""
    b = Book(130, 13, "少年行", "新丰客", notes={5: "上架感言", 9: "请假条"})
    bid = 615
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    s.add(s.catalogue, doc("%s_新丰书屋" % b.name, f"""
<div class="header"><a href="/">新丰书屋</a></div>
<div class="book"><div class="info"><h1>{b.name}</h1><div class="small"><span>作者：{b.author}</span></div><div class="intro">{b.intro}</div></div></div>
<div class="listmain">
<dl>
<dt>第一卷 新丰美酒</dt>
{links(b.chapters[:6], href, "dd")}
<dt>第二卷 咸阳游侠</dt>
{links(b.chapters[6:], href, "dd")}
</dl>
</div>"""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="header"><a href="/">新丰书屋</a></div>
<div class="content">
<h1>{c.title}</h1>
<div id="chaptercontent">{br_lines(c.paragraphs, indent="&emsp;&emsp;", sep="<br><br>")}</div>
<div class="Readpage"><a id="pb_prev" href="{href(prev)}">上一章</a><a id="pb_mulu" href="{href(None)}">目录</a><a id="pb_next" href="{href(nxt)}">下一章</a></div>
</div>"""))
    s.reference = """
# .listmain markup, but its <dt>s head volumes: every <dd> is the book, the author's notes (上架感言,
# 请假条) among them.
book:
  name: .book .info h1
  contentlist: .listmain dl > dd > a
  intro: .book .info .intro
chapter:
  chaptername: .content h1
  content: '#chaptercontent'
  text: tidy
"""
    return s


@family
def shelf_rank_other_books():
    """Classes only; "add to shelf" buttons, a ranking and other books in <ul class="list"> like the chapters'."""
    b = Book(131, 12, "出师表", "卧龙")
    bid = 8018
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s_%s_卧龙书院" % (b.name, b.author), f"""
{top_nav("卧龙书院")}
<div class="book-top">
<div class="book-img"><img src="/cover/{bid}.jpg"></div>
<div class="book-meta"><h1 class="book-name">{b.name}</h1><div class="book-author">作者：<a href="/author/{b.author}/">{b.author}</a></div>
<div class="book-btns"><a class="btn-read" href="{href(b.chapters[0])}">开始阅读</a><a class="btn-shelf" href="/shelf/add/{bid}">加入书架</a><a class="btn-vote" href="/vote/{bid}">投推荐票</a></div></div>
</div>
<div class="main">
<div class="left"><div class="box"><div class="box-title">章节列表</div><ul class="list">
{li}
</ul></div></div>
<div class="right">
<div class="box"><div class="box-title">本周排行</div><ul class="list">
{other_books(300, 10)}
</ul></div>
<div class="box"><div class="box-title">同类推荐</div><ul class="list">
{other_books(400, 6)}
</ul></div>
</div>
</div>
{footer("卧龙书院")}"""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
{top_nav("卧龙书院")}
<div class="chapter-main">
<h1 class="chapter-name">{c.title}</h1>
<div class="chapter-text">
{p_lines(c.paragraphs)}
</div>
<div class="chapter-btns"><a href="{href(prev)}">上一章</a><a href="{href(None)}">目录</a><a class="btn-shelf" href="/shelf/add/{bid}">加入书架</a><a href="{href(nxt)}">下一章</a></div>
</div>
{footer("卧龙书院")}"""))
    s.reference = """
# Classes only; the ranking and the other books beside the list are <ul class="list"> too: only the
# one in .left is the book.
book:
  name: .book-meta > h1.book-name
  contentlist: .left ul.list > li > a
  author: .book-author > a
  cover: .book-img img
chapter:
  chaptername: .chapter-main > h1.chapter-name
  content: .chapter-text
  text: tidy
"""
    return s


@family
def chinese_numerals_hui():
    """第一回-style titles; full http:// links; a <br> body indented with &nbsp;."""
    b = Book(132, 12, "石头记", "梦觉主人", unit="回", numerals="chinese")
    bid = 1791
    s = Site("/shu/%d/" % bid, b)
    href = lambda c: "http://%s/shu/%d/%d.html" % (HOST, bid, c.cid) if c else "http://%s/shu/%d/" % (HOST, bid)
    li = "\n".join('<li><a href="%s" title="%s">%s</a></li>' % (href(c), c.title, c.title) for c in b.chapters)
    s.add(s.catalogue, doc("%s全文阅读" % b.name, f"""
<div class="topbox"><a href="http://{HOST}/">古典文学网</a></div>
<div class="btitle"><h1>{b.name}</h1><em>作者：{b.author}</em></div>
<div id="mulu"><ul class="mulu_list">
{li}
</ul></div>"""))
    for i, c, prev, nxt in b.walk():
        s.add("/shu/%d/%d.html" % (bid, c.cid), doc("%s_%s_古典文学网" % (c.title, b.name), f"""
<div class="topbox"><a href="http://{HOST}/">古典文学网</a></div>
<div class="chaptertitle"><h1>{c.title}</h1></div>
<div class="yd_text2">{br_lines(c.paragraphs)}</div>
<div class="yd_nav"><a href="{href(prev)}">上一回</a><a href="{href(None)}">目录</a><a href="{href(nxt)}">下一回</a></div>"""))
    s.reference = """
# Titles numbered 第一回, 第二回, ... in Chinese numerals; chapter links are full URLs.
book:
  name: .btitle > h1
  contentlist: '#mulu ul.mulu_list > li > a'
  links: resolve
chapter:
  chaptername: .chaptertitle > h1
  content: .yd_text2
  text: tidy
"""
    return s


@family
def all_sibling_parts():
    """The body in sibling <div class="txt"> parts with ad blocks between them."""
    b = Book(133, 10, "琵琶行", "乐天")
    bid = 2814
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    li = links(b.chapters, href)
    s.add(s.catalogue, doc("%s目录_浔阳书院" % b.name, f"""
<div id="site"><a href="/">浔阳书院</a></div>
<div id="book"><h1>{b.name}</h1><p>作者：{b.author}</p></div>
<div id="dir"><ul>
{li}
</ul></div>"""))
    for i, c, prev, nxt in b.walk():
        third = -(-len(c.paragraphs) // 3)
        parts = [c.paragraphs[k:k + third] for k in range(0, len(c.paragraphs), third)]
        inner = '\n<div class="gg"><script>ad_show(1);</script>浔阳书院VIP会员免广告</div>\n'.join(
            '<div class="txt">\n%s\n</div>' % p_lines(p) for p in parts)
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div id="site"><a href="/">浔阳书院</a></div>
<div id="chapter">
<h2 class="chaptitle">{c.title}</h2>
{inner}
<div class="chapnav">{nav(href, prev, nxt)}</div>
</div>"""))
    s.junk = ["免广告", "ad_show"]
    s.reference = """
# The body comes in sibling .txt parts with ad blocks between them: every part, in page order.
book:
  name: '#book > h1'
  contentlist: '#dir li > a'
chapter:
  chaptername: '#chapter > h2.chaptitle'
  content: '#chapter > .txt'
  all: true
  text: tidy
"""
    return s


@family
def latest_inside_dl_div():
    """Classes only; the newest chapters inside the list's own <dl>, wrapped in a <div> with their <dt>."""
    b = Book(134, 11, "滕王阁", "子安")
    bid = 675
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    s.add(s.catalogue, doc("%s_滕王书阁" % b.name, f"""
<div class="nav"><a href="/">滕王书阁</a></div>
<div class="bookinfo"><div class="btitle"><h1>{b.name}</h1></div><div class="bauthor">{b.author}</div></div>
<div class="mulu">
<dl class="chapterlist">
<div class="newest">
<dt>最新章节</dt>
{links(reversed(b.chapters[-5:]), href, "dd")}
</div>
<dt>正文</dt>
{links(b.chapters, href, "dd")}
</dl>
</div>"""))
    for i, c, prev, nxt in b.walk():
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="nav"><a href="/">滕王书阁</a></div>
<div class="zhangjieming"><h1>{c.title}</h1></div>
<div class="zhangjieTXT">{br_lines(c.paragraphs, indent=EMSP, sep="<br />")}</div>
<div class="bottem">{nav(href, prev, nxt)}</div>"""))
    s.reference = """
# Classes only; the newest chapters are inside the list's own <dl>, in a <div class="newest">: the
# book is the <dd>s that are the <dl>'s own children.
book:
  name: .btitle > h1
  contentlist: dl.chapterlist > dd > a
chapter:
  chaptername: .zhangjieming > h1
  content: .zhangjieTXT
  text: tidy
"""
    return s


@family
def table_chapter_pages_gbk():
    """Chapter links in a plain <table>; chapters over pages by a.next in a nav bar; <meta charset=gbk>."""
    b = Book(135, 10, "念奴娇", "大江东")
    bid = 5123
    s = Site("/dir/%d/" % bid, b, charset="gbk")
    href = lambda c: "/dir/%d/%d.html" % (bid, c.cid) if c else "/dir/%d/" % bid
    cells = ['<td><a href="%s">%s</a></td>' % (href(c), c.title) for c in b.chapters]
    cells += ["<td></td>"] * (-len(cells) % 2)
    rows = "\n".join("<tr>%s</tr>" % "".join(cells[k:k + 2]) for k in range(0, len(cells), 2))
    s.add(s.catalogue, doc("%s章节目录" % b.name, f"""
<div class="logo">大江小说</div>
<div class="dirhead"><h1>{b.name}</h1><span>{b.author}</span></div>
<div class="dirbox"><table width="100%">
{rows}
</table></div>""", meta="<meta charset=gbk>"))
    pages = split_pages(b, [1, 2])
    for i, c, prev, nxt in b.walk():
        n = len(pages[i])
        for k, part in enumerate(pages[i]):
            path = href(c) if k == 0 else "/dir/%d/%d_%d.html" % (bid, c.cid, k + 1)
            lines = list(part)
            if k + 1 < n:
                lines.append("（本章未完，请点击下一页继续阅读）")
                onward = '<a class="next" href="%d_%d.html">下一页</a>' % (c.cid, k + 2)
            else:
                onward = '<a class="next" href="%s">下一章</a>' % href(nxt)
            s.add(path, doc("%s_%s" % (c.title, b.name), f"""
<div class="logo">大江小说</div>
<div class="chaptername"><h2>{c.title if k == 0 else "%s 第%d页" % (c.title, k + 1)}</h2></div>
<div class="read_nav"><a class="prev" href="{href(prev)}">上一章</a><a class="index" href="{href(None)}">目录</a>{onward}</div>
<div id="acontent">{br_lines(lines)}</div>""", meta="<meta charset=gbk>"))
    s.junk = ["本章未完", "第2页"]
    s.reference = """
# GBK; the chapter links in a plain <table>; a chapter goes on over pages through a.next, which says
# 下一章 on its last page.
book:
  name: .dirhead > h1
  contentlist: .dirbox td > a
chapter:
  chaptername: .chaptername > h2
  content: '#acontent'
  next: .read_nav a.next
  nexttext: '^下一页$'
  text: tidy
  remove:
    - '^（本章未完，请点击下一页继续阅读）$'
site:
  charset: auto
"""
    return s


# ---------------------------------------------------------------------------------------------------
# Sites where the finder must refuse: each names a word its reason must hold.


@family
def refuse_forum_thread():
    """A forum thread where a user posts a story: posts, user links, floor links, page links; no chapter list."""
    b = Book(201, 6, "江湖夜话", "说书人")
    s = Site("/forum/thread-8842-1-1.html")
    s.refuse = "章节列表"
    users = ["风清扬", "令狐冲", "任盈盈", "田伯光", "岳灵珊", "林平之"]
    for page in (1, 2, 3):
        posts = []
        for k in range(4):
            floor = (page - 1) * 4 + k + 1
            user = users[floor % len(users)]
            if floor <= len(b.chapters) and floor % 2 == 1:
                c = b.chapters[floor // 2]
                message = "<strong>%s</strong><br />\n%s" % (c.title, "<br />\n".join(c.paragraphs))
            else:
                message = "写得好，楼主加油！<br />\n" + b.text.paragraph()
            posts.append(f"""<div class="post" id="post_{floor}">
<div class="pls"><a href="/space/uid-{100 + floor}.html" class="xw1">{user}</a><p>积分：{floor * 37}</p><a href="/home.php?mod=spacecp&amp;ac=pm&amp;uid={100 + floor}">发消息</a></div>
<div class="plc"><div class="pi"><strong><a href="/forum/redirect.php?goto=findpost&amp;pid={floor}">{floor}#</a></strong><em>发表于 2021-3-{floor}</em></div>
<div class="t_fsz"><table><tr><td class="t_f" id="postmessage_{floor}">{message}</td></tr></table></div>
<div class="po"><a href="/forum/post.php?action=reply&amp;pid={floor}">回复</a> <a href="/forum/misc.php?action=rate&amp;pid={floor}">评分</a></div></div>
</div>""")
        pager = "".join('<strong>%d</strong>' % p if p == page else '<a href="thread-8842-%d-1.html">%d</a>' % (p, p) for p in (1, 2, 3))
        if page < 3:
            pager += '<a class="nxt" href="thread-8842-%d-1.html">下一页</a>' % (page + 1)
        s.add("/forum/thread-8842-%d-1.html" % page, doc("【原创连载】%s - 原创文学 - 江湖论坛" % b.name, f"""
<div id="hd"><a href="/forum/">江湖论坛</a> &rsaquo; <a href="/forum/forum-12-1.html">原创文学</a> &rsaquo; 【原创连载】{b.name}</div>
<div id="postlist">
<h1 class="ts">【原创连载】{b.name}</h1>
{chr(10).join(posts)}
</div>
<div class="pg">{pager}</div>
<div id="ft">Powered by 江湖论坛</div>"""))
    return s


@family
def refuse_search_results():
    """Search results over three pages: a row per book, each linking to that book's newest chapter."""
    s = Site("/search.php?keyword=shan&page=1")
    s.refuse = "章节列表"
    rng = random.Random(202)
    authors = ["山中客", "南山叟", "云外人", "采薇子", "松间月", "东篱生", "孤峰客", "寒山寺僧", "远山樵夫", "青山老人"]
    counts = [10, 10, 5]
    k = 0
    for page, count in enumerate(counts, 1):
        rows = []
        for _ in range(count):
            bid = 100 + k * 37
            book = Book(300 + k, 1, OTHER_BOOKS[k % len(OTHER_BOOKS)] + "山" + "甲乙丙"[k // len(OTHER_BOOKS)],
                        authors[k % len(authors)], first_cid=rng.randrange(1000, 9000))
            c = book.chapters[0]
            c.title = "第%d章 %s" % (rng.randrange(30, 900), c.title.split(" ")[1])
            rows.append('<tr><td class="odd"><a href="/book/%d/">%s</a></td><td class="even"><a href="/book/%d/%d.html" target="_blank">%s</a></td>'
                        '<td class="odd">%s</td><td class="even">%d万</td><td class="odd">21-%02d-%02d</td><td class="even">连载</td></tr>'
                        % (bid, book.name, bid, c.cid, c.title, book.author, rng.randrange(10, 300), k % 12 + 1, k % 28 + 1))
            s.add("/book/%d/%d.html" % (bid, c.cid), doc(c.title, f"""
<div class="bookname"><h1>{c.title}</h1></div>
<div id="content">{br_lines(c.paragraphs)}</div>"""))
            k += 1
        pager = "<em>%d/%d</em>" % (page, len(counts))
        if page > 1:
            pager += '<a href="search.php?keyword=shan&amp;page=%d">上一页</a>' % (page - 1)
        if page < len(counts):
            pager += '<a href="search.php?keyword=shan&amp;page=%d">下一页</a>' % (page + 1)
        s.add("/search.php?keyword=shan&page=%d" % page, doc("搜索结果_山", f"""
{top_nav("群山书库", ids=True)}
<div id="main"><table class="grid" width="100%" align="center">
<caption>搜索“shan”的结果，共{sum(counts)}本</caption>
<tr><th>文章名称</th><th>最新章节</th><th>作者</th><th>字数</th><th>更新</th><th>状态</th></tr>
{chr(10).join(rows)}
</table>
<div class="pages">{pager}</div>
</div>"""))
    return s


@family
def refuse_chapter_page():
    """A chapter page of a site of the default layout, given in place of its catalogue."""
    site = info_list_gbk()
    site.catalogue = "/book/3021/%d.html" % site.book.chapters[3].cid
    site.refuse = "章节页"
    return site


@family
def refuse_unknown_script():
    """The body only inside a script of the site's own (a byte array and a key), neither known family's."""
    b = Book(204, 8, "无字碑", "佚名")
    bid = 440
    s = Site("/book/%d/" % bid, b)
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid) if c else "/book/%d/" % bid
    dd = links(b.chapters, href, "dd")
    s.add(s.catalogue, doc("%s_无字书屋" % b.name, f"""
<div id="info"><h1>{b.name}</h1><p>作者：{b.author}</p></div>
<div id="list"><dl>
{dd}
</dl></div>"""))
    for i, c, prev, nxt in b.walk():
        key = 17 + i
        data = ",".join(str(x ^ key) for x in p_lines(c.paragraphs).encode("utf-8"))
        s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="bookname"><h1>{c.title}</h1></div>
<div id="content"><script>renderChapter([{data}], {key});</script></div>
<div class="bottem">{nav(href, prev, nxt)}</div>""",
                                  head='<script src="/static/render.js"></script>\n'))
    s.refuse = "脚本"
    return s


@family
def refuse_two_books():
    """One page holding two books' lists of the same markup and weight."""
    s = Site("/collection/7/")
    s.refuse = "两个"
    boxes = []
    for k, (name, author) in enumerate((("边城", "沈郎"), ("围城", "钱生"))):
        b = Book(205 + k, 10, name, author)
        bid = 900 + k
        href = lambda c: "/book/%d/%d.html" % (bid, c.cid)
        li = links(b.chapters, href)
        boxes.append(f"""<div class="book">
<h2><a href="/book/{bid}/">{b.name}</a></h2><p>作者：{b.author}</p>
<ul class="chapters">
{li}
</ul>
</div>""")
        for c in b.chapters:
            s.add(href(c), doc("%s_%s" % (c.title, b.name), f"""
<div class="title"><h1>{c.title}</h1></div>
<div class="text">{p_lines(c.paragraphs)}</div>"""))
    s.add(s.catalogue, doc("城：合集", f"""
<div class="header"><a href="/">双城书屋</a></div>
<h1 class="collection">合集：城</h1>
<div class="books">
{chr(10).join(boxes)}
</div>"""))
    return s


@family
def refuse_title_mismatch():
    """A list whose links lead to chapters of another book: no page's title agrees with its link."""
    b = Book(207, 8, "错简集", "无名氏")
    other = Book(208, 8, "别传", "他人", first_cid=b.chapters[0].cid)
    bid = 1313
    s = Site("/book/%d/" % bid, b)
    s.refuse = "标题"
    href = lambda c: "/book/%d/%d.html" % (bid, c.cid)
    dd = links(b.chapters, href, "dd")
    s.add(s.catalogue, doc("%s_错简书屋" % b.name, f"""
<div id="info"><h1>{b.name}</h1><p>作者：{b.author}</p></div>
<div id="list"><dl>
{dd}
</dl></div>"""))
    for k, c in enumerate(b.chapters):
        shown = other.chapters[k]
        shown.title = "第%d章 %s" % (k + 40, shown.title.split(" ")[1])
        s.add(href(c), doc("%s_%s" % (shown.title, other.name), f"""
<div class="bookname"><h1>{shown.title}</h1></div>
<div id="content">{br_lines(shown.paragraphs)}</div>"""))
    return s


def main(argv):
    if argv[1:] == ["--list"]:
        print("\n".join(FAMILIES))
        return 0
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 1
    out, names = argv[1], argv[2:] or list(FAMILIES)
    for name in names:
        if name not in FAMILIES:
            print("no family %s" % name, file=sys.stderr)
            return 1
        FAMILIES[name]().write(os.path.join(out, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
