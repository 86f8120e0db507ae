#!/usr/bin/env python3
"""Writes the SVG sources of the UI package's pictures into art/ (one file per picture of res/, same folders and
names with ".svg"); the build renders them to PNG with vocora_render_svg(). Flat shapes in one palette, text in
DejaVu Sans. Run again after changing a shape and commit the SVGs; --check (a test) fails when the committed
SVGs are not what this script draws."""
import os
import sys

RED, RED_DARK, RED_LIGHT = "#F04F43", "#C83A30", "#FF6B5F"
DARK, TILE, TILE_HOVER, TILE_DOWN = "#23262D", "#3A3F4A", "#4A505C", "#2E323B"
GREY, GREY_HOVER, BLUE, GOLD, WHITE = "#8A8F99", "#5A5F69", "#2C9AF0", "#F5B83D", "#FFFFFF"
FONT = "font-family='DejaVu Sans' font-weight='bold'"


def svg(w, h, body):
    return ("<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' viewBox='0 0 %d %d'>\n%s\n</svg>\n"
            % (w, h, w, h, body))


def text(x, y, size, fill, s, anchor="middle", extra=""):
    return "<text x='%g' y='%g' font-size='%g' fill='%s' text-anchor='%s' %s %s>%s</text>" % (
        x, y, size, fill, anchor, FONT, extra, s)


# Glyphs on a 24 x 24 grid, drawn in `c`; placed with a transform by the callers.
def mic(c):
    return ("<rect x='8' y='2' width='8' height='13' rx='4' fill='%s'/>"
            "<path d='M5 11a7 7 0 0 0 14 0' fill='none' stroke='%s' stroke-width='2' stroke-linecap='round'/>"
            "<path d='M12 18v4M8 22h8' stroke='%s' stroke-width='2' stroke-linecap='round'/>" % (c, c, c))


def note(c):
    return ("<path d='M9 18V5l11-2v13' fill='none' stroke='%s' stroke-width='2' stroke-linejoin='round'/>"
            "<circle cx='6.5' cy='18' r='3' fill='%s'/><circle cx='17.5' cy='16' r='3' fill='%s'/>" % (c, c, c))


def star(c):
    return ("<path d='M12 2l2.9 6.3 6.9.7-5.2 4.6 1.5 6.8L12 17l-6.1 3.4 1.5-6.8L2.2 9l6.9-.7z' fill='%s'/>" % c)


def bubble(c):
    return ("<path d='M3 5h18v11H10l-5 4v-4H3z' fill='none' stroke='%s' stroke-width='2' stroke-linejoin='round'/>"
            "<path d='M7 9h10M7 12h6' stroke='%s' stroke-width='2' stroke-linecap='round'/>" % (c, c))


def live(c):
    return ("<rect x='2' y='6' width='20' height='14' rx='3' fill='none' stroke='%s' stroke-width='2'/>"
            "<path d='M8 2l4 4 4-4' fill='none' stroke='%s' stroke-width='2' stroke-linecap='round'/>"
            "<path d='M10 10v6l5-3z' fill='%s'/>" % (c, c, c))


def trophy(c):
    return ("<path d='M7 3h10v6a5 5 0 0 1-10 0z' fill='%s'/>"
            "<path d='M7 5H3v2a4 4 0 0 0 4 4M17 5h4v2a4 4 0 0 1-4 4' fill='none' stroke='%s' stroke-width='2'/>"
            "<path d='M12 14v4M8 21h8' stroke='%s' stroke-width='2.5' stroke-linecap='round'/>" % (c, c, c))


def playlist(c):
    return ("<path d='M3 5h12M3 10h12M3 15h7' stroke='%s' stroke-width='2' stroke-linecap='round'/>"
            "<path d='M17 8v10' stroke='%s' stroke-width='2'/><circle cx='15' cy='18' r='2.6' fill='%s'/>"
            "<path d='M17 8l4 1.5' stroke='%s' stroke-width='2' stroke-linecap='round'/>" % (c, c, c, c))


def sun(c):
    rays = "".join("<path d='M12 1.5v3' stroke='%s' stroke-width='2' stroke-linecap='round' "
                   "transform='rotate(%d 12 12)'/>" % (c, a) for a in range(0, 360, 45))
    return "<circle cx='12' cy='12' r='5' fill='%s'/>%s" % (c, rays)


def magnet(c):
    return ("<path d='M5 3v9a7 7 0 0 0 14 0V3h-4v9a3 3 0 0 1-6 0V3z' fill='%s'/>"
            "<path d='M5 3h4v3H5zM15 3h4v3h-4z' fill='%s' opacity='0.55'/>" % (c, DARK))


def cloud(c):
    return ("<path d='M6 19a4 4 0 0 1-.6-8A6 6 0 0 1 17 9a5 5 0 0 1 1 10z' fill='%s'/>" % c)


def mountains(c):
    return ("<path d='M1 20l7-11 4 6 3-4 8 9z' fill='%s'/><circle cx='18' cy='5' r='2.5' fill='%s'/>" % (c, c))


def spiral(c):
    return ("<circle cx='12' cy='12' r='10' fill='none' stroke='%s' stroke-width='1.8'/>"
            "<circle cx='12' cy='12' r='6.5' fill='none' stroke='%s' stroke-width='1.8' stroke-dasharray='6 3'/>"
            "<circle cx='12' cy='12' r='3' fill='%s'/>" % (c, c, c))


def vinyl(c):
    return ("<circle cx='12' cy='12' r='10' fill='%s'/>"
            "<circle cx='12' cy='12' r='7' fill='none' stroke='%s' stroke-width='0.8' opacity='0.5'/>"
            "<circle cx='12' cy='12' r='3.2' fill='%s'/><circle cx='12' cy='12' r='1' fill='%s'/>"
            % (c, DARK, RED, c))


def wave(c):
    bars = [(3, 9, 6), (7, 5, 14), (11, 2, 20), (15, 6, 12), (19, 9, 6)]
    return "".join("<rect x='%d' y='%d' width='2.4' height='%d' rx='1.2' fill='%s'/>" % (x, y + 1, h, c)
                   for x, y, h in bars)


def woman(c):
    return ("<circle cx='12' cy='8' r='5.5' fill='none' stroke='%s' stroke-width='2'/>"
            "<path d='M12 13.5V22M8.5 18.5h7' stroke='%s' stroke-width='2' stroke-linecap='round'/>" % (c, c))


def man(c):
    return ("<circle cx='9.5' cy='14.5' r='5.5' fill='none' stroke='%s' stroke-width='2'/>"
            "<path d='M13.5 10.5L20 4M15 4h5v5' fill='none' stroke='%s' stroke-width='2' stroke-linecap='round' "
            "stroke-linejoin='round'/>" % (c, c))


def baby(c):
    return ("<circle cx='12' cy='13' r='8' fill='none' stroke='%s' stroke-width='2'/>"
            "<circle cx='9' cy='12' r='1.2' fill='%s'/><circle cx='15' cy='12' r='1.2' fill='%s'/>"
            "<path d='M9.5 16a3 3 0 0 0 5 0' fill='none' stroke='%s' stroke-width='1.6' stroke-linecap='round'/>"
            "<path d='M12 5a2 2 0 0 1 2-2' fill='none' stroke='%s' stroke-width='1.6' stroke-linecap='round'/>"
            % (c, c, c, c, c))


def clock(c):
    return ("<circle cx='12' cy='12' r='9' fill='none' stroke='%s' stroke-width='2.4'/>"
            "<path d='M12 7v5l3.5 2.5' fill='none' stroke='%s' stroke-width='2.4' stroke-linecap='round'/>" % (c, c))


def person(c, bg):
    return ("<rect width='24' height='24' rx='12' fill='%s'/>"
            "<circle cx='12' cy='9.5' r='4.2' fill='%s'/><path d='M4.5 20.5a7.5 6 0 0 1 15 0z' fill='%s'/>"
            % (bg, c, c))


def place(glyph, x, y, size):
    return "<g transform='translate(%g %g) scale(%g)'>%s</g>" % (x, y, size / 24.0, glyph)


def tile(w, h, fill, glyph, size):
    return svg(w, h, "<rect width='%d' height='%d' rx='6' fill='%s'/>%s"
               % (w, h, fill, place(glyph, (w - size) / 2.0, (h - size) / 2.0, size)))


REVERBS = {  # tile name, glyph, accent colour, tone of the recording background (reverb 10..17 in order)
    "wu": ("ys", "lyp", mic, "#F04F43", "#2A2430"), "ktv": ("ktv", "ktv", note, "#B45CF0", "#261F35"),
    "wn": ("wn", "wn", sun, "#F5A03D", "#30261F"), "cx": ("cx", "cx", magnet, "#2C9AF0", "#1E2836"),
    "kl": ("kl", "kl", cloud, "#5AC8FA", "#1E2C33"), "yy": ("yy", "yy", mountains, "#4CC38A", "#1F2E29"),
    "mh": ("mh", "mh", spiral, "#E55CC0", "#2E1F2E"), "lcp": ("lcp", "lcp", vinyl, "#C9A66B", "#2D2922"),
}
VOICES = {"wu": wave, "woman": woman, "man": man, "baby": baby}
TABS = {"recommend": star, "feeds": bubble, "live": live, "localworks": mic, "localcompetes": trophy,
        "songlist": playlist}
RANKS = [("c", "#8A8F99", "C"), ("b", "#2C9AF0", "B"), ("a", "#4CC38A", "A"), ("s", "#F5B83D", "S"),
         ("ss", "#F5803D", "SS"), ("sss", RED, "SSS")]
LEVELS = 30


def background(tone, accent):
    notes = "".join(place(note(accent), x, y, s) for x, y, s in
                    [(40, 60, 40), (600, 90, 56), (120, 380, 32), (520, 400, 44), (330, 40, 28), (660, 300, 30)])
    return svg(720, 524, "<defs><linearGradient id='g' x1='0' y1='0' x2='0' y2='1'>"
               "<stop offset='0' stop-color='%s'/><stop offset='1' stop-color='%s'/></linearGradient></defs>"
               "<rect width='720' height='524' fill='url(#g)'/><g opacity='0.12'>%s</g>" % (tone, DARK, notes))


def mask(accent):
    return svg(720, 460, "<defs><radialGradient id='v' cx='0.5' cy='0.5' r='0.75'>"
               "<stop offset='0.6' stop-color='#000' stop-opacity='0'/>"
               "<stop offset='1' stop-color='#000' stop-opacity='0.55'/></radialGradient></defs>"
               "<rect width='720' height='460' fill='url(#v)'/>"
               "<rect x='1' y='1' width='718' height='458' fill='none' stroke='%s' stroke-width='2' "
               "stroke-opacity='0.6'/>" % accent)


def pictures():
    p = {}
    for n in range(10):
        p["Score/%d" % n] = svg(20, 28, text(10, 24, 26, RED, str(n), extra="stroke='#FFFFFF' stroke-width='0.6'"))
    p["Score/add"] = svg(20, 28, "<path d='M10 8v14M3 15h14' stroke='%s' stroke-width='4' "
                                 "stroke-linecap='round'/>" % RED)
    for name, color, letter in RANKS:
        size = {1: 54, 2: 40, 3: 30}[len(letter)]
        p["ScoreRankWnd/icon_big_" + name] = svg(100, 100, (
            "<circle cx='50' cy='50' r='47' fill='%s'/>"
            "<circle cx='50' cy='50' r='39' fill='none' stroke='#FFFFFF' stroke-width='3' stroke-opacity='0.7'/>"
            "%s" % (color, text(50, 50 + size * 0.36, size, WHITE, letter))))
    p["GlobalSettings/btn_normal_bg"] = svg(100, 32, "<rect width='100' height='32' fill='#F5F6F8'/>")
    p["GlobalSettings/btn_selected_bg"] = svg(100, 32, "<rect width='100' height='32' fill='#FDE8E6'/>"
                                                       "<rect width='3' height='32' fill='%s'/>" % RED)
    for state, color in (("normal", GREY), ("hover", RED), ("pressed", RED_DARK)):
        p["MessageBox/close_" + state] = svg(16, 16, "<path d='M4 4l8 8M12 4l-8 8' stroke='%s' stroke-width='2' "
                                                     "stroke-linecap='round'/>" % color)
    p["MessageBox/bg"] = svg(32, 32, "<rect x='0.5' y='0.5' width='31' height='31' rx='4' fill='#FFFFFF' "
                                     "stroke='#D9DCE1'/>")
    p["MessageBox/info"] = svg(32, 32, "<circle cx='16' cy='16' r='15' fill='%s'/>"
                                       "<circle cx='16' cy='9' r='2.2' fill='#FFFFFF'/>"
                                       "<rect x='14' y='13' width='4' height='12' rx='2' fill='#FFFFFF'/>" % BLUE)
    p["MainWnd/history_normal"] = svg(14, 14, place(clock(GREY), 0, 0, 14))
    p["MainWnd/history_hover"] = svg(14, 14, place(clock(RED), 0, 0, 14))
    for name, glyph in TABS.items():
        for state, color in (("normal", GREY), ("hover", GREY_HOVER), ("selected", RED)):
            p["MainWnd/tab_%s_%s" % (name, state)] = svg(20, 20, place(glyph(color), 0, 0, 20))
    p["MainWnd/default_avatar"] = svg(36, 36, place(person("#FFFFFF", "#9AA0AA"), 0, 0, 36))
    p["MainWnd/gem"] = svg(16, 16, "<path d='M4 2h8l3 4-7 9-7-9z' fill='#5AC8FA'/>"
                                   "<path d='M1 6h14M5 2l3 13 3-13' fill='none' stroke='#FFFFFF' "
                                   "stroke-width='0.8' stroke-opacity='0.7'/>")
    p["MainWnd/flower"] = svg(16, 16, "".join("<ellipse cx='8' cy='4.5' rx='2.6' ry='3.6' fill='%s' "
                                              "transform='rotate(%d 8 8)'/>" % (RED, a) for a in range(0, 360, 72))
                              + "<circle cx='8' cy='8' r='2.2' fill='%s'/>" % GOLD)
    p["MainWnd/logo"] = svg(24, 24, "<rect width='24' height='24' rx='6' fill='%s'/>%s"
                                    % (RED, place(mic(WHITE), 4, 4, 16)))
    p["MainWnd/logo_grey"] = svg(24, 24, "<rect width='24' height='24' rx='6' fill='%s'/>%s"
                                         % (GREY, place(mic(WHITE), 4, 4, 16)))
    p["MainWnd/arrow"] = svg(8, 8, "<path d='M1 2.5l3 3 3-3' fill='none' stroke='%s' stroke-width='1.5' "
                                   "stroke-linecap='round' stroke-linejoin='round'/>" % GREY)
    p["GlobalSettings/default_cover"] = svg(160, 160, place(person("#FFFFFF", "#C4C8CF"), 0, 0, 160))
    p["Vocora/icon"] = svg(64, 64, "<rect width='64' height='64' rx='14' fill='%s'/>"
                                   "<circle cx='48' cy='16' r='9' fill='%s' opacity='0.6'/>%s"
                                   % (RED, RED_LIGHT, place(mic(WHITE), 12, 10, 40)))
    for name, (button, look, glyph, accent, tone) in REVERBS.items():
        p["Recording/effect_%s" % name] = tile(52, 40, TILE, glyph(WHITE), 22)
        p["Recording/effect_%s_select" % name] = tile(52, 40, RED, glyph(WHITE), 22)
        for state, fill in (("n", TILE), ("h", TILE_HOVER), ("c", TILE_DOWN)):
            p["Recording/tc_%s_%s" % (button, state)] = svg(56, 28, (
                "<rect width='56' height='28' rx='5' fill='%s'/>"
                "<rect x='8' y='24' width='40' height='2' rx='1' fill='%s'/>" % (fill, accent)))
        p["Recording/recording_bkg_%s" % look] = background(tone, accent)
        p["Recording/rec_vmrmask_%s" % look] = mask(accent)
    for name, glyph in VOICES.items():
        p["Recording/voice_%s" % name] = tile(36, 40, TILE, glyph(WHITE), 20)
        p["Recording/voice_%s_select" % name] = tile(36, 40, BLUE, glyph(WHITE), 20)
    p["Recording/rec_dot"] = svg(10, 10, "<circle cx='5' cy='5' r='4.5' fill='%s'/>" % RED)
    p["Recording/mask_logo"] = svg(60, 60, "<circle cx='30' cy='30' r='29' fill='%s'/>%s"
                                           % (RED, place(mic(WHITE), 14, 14, 32)))
    p["Recording/publish_defaul_album"] = svg(80, 80, (
        "<rect width='80' height='80' rx='6' fill='%s'/>%s%s" % (DARK, place(vinyl("#11131A"), 8, 8, 64),
                                                              place(note(WHITE), 28, 28, 24))))
    p["Recording/WM"] = svg(64, 24, "<g opacity='0.6'>%s%s</g>" % (place(mic(WHITE), 2, 3, 18),
                                                                   text(21, 16, 10, WHITE, "Vocora", "start")))
    for level in range(LEVELS + 1):
        color = [GREY, BLUE, "#4CC38A", GOLD, RED][min(4, level // 7)]
        p["UserLevel/%d" % level] = svg(32, 16, "<rect width='32' height='16' rx='8' fill='%s'/>%s"
                                        % (color, text(16, 12, 9.5, WHITE, "Lv%d" % level)))
    for name, color, label in (("icon_v", GOLD, "V"), ("icon_yev", RED, "V+"), ("icon_gov", BLUE, "官"),
                               ("icon_lead", "#B45CF0", "★")):
        p["UserLevel/" + name] = svg(32, 16, "<rect width='32' height='16' rx='8' fill='%s'/>%s"
                                     % (color, text(16, 12, 10, WHITE, label)))
    return p


# Pictures of the service stand-in's demo catalogue (testing/service/art; avatars, album covers, the live-room
# cover) and of its demo pages (testing/service/pages, SVG as they are served).
COVERS = [("000vcAlb00001b", "Morning Scale", "#F04F43", "#F5A03D", sun),
          ("000vcAlb00002c", "Harbour Lights", "#2C9AF0", "#23262D", mountains),
          ("000vcAlb00003d", "Short Test", "#B45CF0", "#2C9AF0", note)]


def cover(w, h, title, top, bottom, glyph):
    size = min(w, h) * 0.5
    return svg(w, h, "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
               "<stop offset='0' stop-color='%s'/><stop offset='1' stop-color='%s'/></linearGradient></defs>"
               "<rect width='%d' height='%d' fill='url(#g)'/>"
               "<circle cx='%g' cy='%g' r='%g' fill='#FFFFFF' opacity='0.12'/>%s%s"
               % (top, bottom, w, h, w * 0.5, h * 0.42, size * 0.75,
                  place(glyph(WHITE), (w - size) / 2, h * 0.42 - size / 2, size),
                  text(w / 2, h * 0.86, h * 0.075, WHITE, title) if title else ""))


def service_pictures():
    p = {}
    for index, bg in enumerate(("#F04F43", "#2C9AF0")):
        p["avatar_%d" % index] = svg(640, 640, "<rect width='640' height='640' fill='%s'/>"
                                                "<circle cx='320' cy='250' r='120' fill='#FFFFFF'/>"
                                                "<path d='M100 600a220 180 0 0 1 440 0z' fill='#FFFFFF'/>" % bg)
    for album, title, top, bottom, glyph in COVERS:
        p["cover_" + album] = cover(500, 500, title, top, bottom, glyph)
    p["cover_room"] = cover(320, 180, "Vocora Live", "#E55CC0", "#23262D", live)
    return p


def qr_cells():
    """A code-like pattern on a 21 x 21 grid: three finder squares and cells from a fixed hash."""
    cells = []
    for y in range(21):
        for x in range(21):
            finder = [(fx, fy) for fx, fy in ((0, 0), (14, 0), (0, 14)) if fx <= x < fx + 7 and fy <= y < fy + 7]
            if finder:
                fx, fy = finder[0]
                dx, dy = x - fx, y - fy
                on = dx in (0, 6) or dy in (0, 6) or (2 <= dx <= 4 and 2 <= dy <= 4)
            elif x < 8 and y < 8 or x > 12 and y < 8 or x < 8 and y > 12:
                on = False
            else:
                on = ((x * 73856093) ^ (y * 19349663)) % 7 < 3
            if on:
                cells.append("<rect x='%d' y='%d' width='7' height='7' fill='%s'/>" % (8 + 7 * x, 8 + 7 * y, DARK))
    return "".join(cells)


def page_pictures():
    p = {}
    for index, (album, title, top, bottom, glyph) in enumerate(COVERS):
        p["cover-%d" % (index + 1)] = cover(160, 160, "", top, bottom, glyph)
    p["logo"] = svg(24, 24, "<rect width='24' height='24' rx='6' fill='%s'/>%s" % (RED, place(mic(WHITE), 4, 4, 16)))
    p["icon-mic"] = svg(24, 24, mic(WHITE))
    p["icon-play"] = svg(24, 24, "<path d='M7 4v16l13-8z' fill='%s'/>" % WHITE)
    p["icon-upload"] = svg(24, 24, "<path d='M12 16V4M6 10l6-6 6 6M4 20h16' fill='none' stroke='%s' "
                                   "stroke-width='2.4' stroke-linecap='round' stroke-linejoin='round'/>" % WHITE)
    p["icon-delete"] = svg(24, 24, "<path d='M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13' fill='none' stroke='%s' "
                                   "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>" % GREY)
    p["icon-add"] = svg(24, 24, "<path d='M12 5v14M5 12h14' stroke='%s' stroke-width='2.4' "
                                "stroke-linecap='round'/>" % RED)
    p["qr"] = svg(164, 164, "<rect width='164' height='164' rx='10' fill='#FFFFFF'/>" + qr_cells() +
                  "<rect x='66' y='66' width='32' height='32' rx='6' fill='#FFFFFF'/>" + place(mic(RED), 70, 70, 24))
    return p


def main(root, service_root, check):
    """Writes the SVGs; with `check`, only tells which committed SVG differs from what this script draws, is
    missing or is left over (exit status 1)."""
    stale = []
    for folder, table in ((root, pictures()), (os.path.join(service_root, "art"), service_pictures()),
                          (os.path.join(service_root, "pages"), page_pictures())):
        wanted = set()
        for name, body in table.items():
            path = os.path.join(folder, name + ".svg")
            wanted.add(os.path.normpath(path))
            if check:
                try:
                    with open(path, encoding="utf-8") as f:
                        same = f.read() == body
                except OSError:
                    same = False
                if not same:
                    stale.append(path)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(body)
        for here, _, files in os.walk(folder):
            stale += [os.path.join(here, f) for f in files
                      if f.endswith(".svg") and os.path.normpath(os.path.join(here, f)) not in wanted]
    for path in stale:
        print("not what make_artwork.py draws: %s" % os.path.relpath(path))
    return 1 if stale else 0


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(main(os.path.join(here, "art"), os.path.join(here, "..", "..", "..", "testing", "service"),
                  "--check" in sys.argv[1:]))
