#!/usr/bin/env python3
"""Draws the uninstaller skin's pictures as SVG sources (pictures/<id>.svg); the build renders them to PNG."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "font-family='WenQuanYi Micro Hei'"

# Looks of a button: fill, border, text colour.
LOOKS = {
    "normal": ("#2f80ed", "#2567c4", "#ffffff"),
    "hover": ("#4a94f5", "#2f80ed", "#ffffff"),
    "pressed": ("#1f5fb8", "#184b92", "#e8f0ff"),
    "disable": ("#9aa5b1", "#7f8a96", "#e6e9ed"),
}
GREY_LOOKS = {
    "normal": ("#5b6470", "#474f59", "#ffffff"),
    "hover": ("#717b88", "#5b6470", "#ffffff"),
    "pressed": ("#3f4650", "#2e343b", "#e6e9ed"),
    "disable": ("#b4bac2", "#9aa1aa", "#eef0f2"),
}


def svg(w, h, body):
    return ("<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' viewBox='0 0 %d %d'>%s</svg>\n"
            % (w, h, w, h, body))


def text(x, y, size, fill, s, anchor="middle"):
    return ("<text x='%g' y='%g' font-size='%g' fill='%s' text-anchor='%s' %s>%s</text>"
            % (x, y, size, fill, anchor, FONT, s))


def button(w, h, look, label="", looks=LOOKS):
    fill, border, ink = looks[look]
    body = "<rect x='0.5' y='0.5' width='%g' height='%g' rx='3' fill='%s' stroke='%s'/>" % (w - 1, h - 1, fill, border)
    if label:
        body += text(w / 2, h / 2 + h * 0.17, min(14, h * 0.5), ink, label)
    return svg(w, h, body)


def cross(look, w=12):
    colour = {"normal": "#c8cdd3", "hover": "#ffffff", "pressed": "#8d949c", "disable": "#8d949c"}[look]
    return svg(w, w, "<path d='M2 2L10 10M10 2L2 10' stroke='%s' stroke-width='1.6' stroke-linecap='round'/>"
               % colour)


def minus(look, w=12):
    colour = {"normal": "#c8cdd3", "hover": "#ffffff", "pressed": "#8d949c"}[look]
    return svg(w, w, "<path d='M2 6.5H10' stroke='%s' stroke-width='1.6' stroke-linecap='round'/>" % colour)


def logo(size, with_text=False):
    r = size / 2
    body = "<circle cx='%g' cy='%g' r='%g' fill='#2f80ed'/>" % (r, r, r - 0.5)
    # A note: stem and head.
    body += ("<path d='M%g %gV%g' stroke='#ffffff' stroke-width='%g'/><ellipse cx='%g' cy='%g' rx='%g' ry='%g' "
             "fill='#ffffff'/>" % (r * 1.15, r * 0.45, r * 1.3, size * 0.08, r * 0.9, r * 1.35, r * 0.3, r * 0.22))
    return body


def page(w, h, top, bottom):
    return svg(w, h, "<defs><linearGradient id='g' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='%s'/>"
               "<stop offset='1' stop-color='%s'/></linearGradient></defs><rect width='%d' height='%d' fill='url(#g)'/>"
               % (top, bottom, w, h))


def checkbox(selected):
    body = "<rect x='0.5' y='0.5' width='13' height='13' rx='2' fill='#ffffff' stroke='#d0342c'/>"
    if selected:
        body += "<path d='M3 7L6 10L11 4' fill='none' stroke='#d0342c' stroke-width='2'/>"
    return svg(14, 14, body)


def radio(selected):
    body = "<circle cx='7' cy='7' r='6.5' fill='#ffffff' stroke='#2f80ed'/>"
    if selected:
        body += "<circle cx='7' cy='7' r='3.5' fill='#2f80ed'/>"
    return svg(14, 14, body)


def pictures():
    p = {}
    # The message frame's eight border pieces: one dark pixel each.
    for i in range(150, 158):
        p[i] = svg(1, 1, "<rect width='1' height='1' fill='#1b1f24'/>")
    p[158] = page(520, 360, "#f4f8fc", "#dce8f5")
    p[201] = page(520, 360, "#eef4fb", "#d2e1f2")
    p[209] = page(520, 360, "#f2fbf4", "#d6efdc")
    p[132] = svg(480, 2, "<rect width='480' height='1' fill='#c9d3de'/><rect y='1' width='480' height='1' fill='#ffffff'/>")
    p[136], p[135], p[137] = minus("normal"), minus("hover"), minus("pressed")
    p[121], p[120], p[122] = cross("normal"), cross("hover"), cross("pressed")
    p[164] = svg(520, 60, "<rect width='520' height='60' fill='#e9eef4'/><rect width='520' height='1' fill='#c9d3de'/>")
    p[134] = svg(120, 40, "<g transform='translate(2 2)'>%s</g>" % logo(36) + text(78, 27, 16, "#2f80ed", "Vocora"))
    p[165] = svg(20, 20, logo(20))
    p[133] = svg(64, 64, logo(64))
    p[202] = svg(160, 24, text(80, 17, 14, "#2f80ed", "Vocora"))
    p[169] = svg(96, 96, logo(96))
    p[170] = svg(160, 32, text(80, 23, 20, "#1b1f24", "Vocora"))
    p[173] = svg(120, 80, "<rect width='120' height='80' rx='4' fill='#1b1f24'/><rect x='8' y='8' width='104' height='12' rx='2' fill='#3a414a'/>")
    p[174] = svg(120, 80, "<rect x='0.5' y='0.5' width='119' height='79' rx='4' fill='#ffffff' stroke='#c9d3de'/><rect x='8' y='8' width='104' height='12' rx='2' fill='#e9eef4'/>")
    for ids, (w, h), looks in (
            ({"normal": 130, "hover": 129, "disable": 128, "pressed": 131}, (140, 40), LOOKS),
            ({"normal": 203, "hover": 211, "disable": 205, "pressed": 204}, (80, 30), GREY_LOOKS),
            ({"normal": 167, "hover": 166, "pressed": 168}, (160, 44), LOOKS),
            ({"normal": 126, "hover": 125, "disable": 200, "pressed": 127}, (140, 40), LOOKS),
            ({"normal": 206, "hover": 212, "disable": 208, "pressed": 207}, (140, 40), LOOKS),
            ({"normal": 114, "hover": 113, "pressed": 115}, (80, 30), GREY_LOOKS),
            ({"normal": 197, "hover": 196, "pressed": 198}, (80, 30), LOOKS),
            ({"normal": 143, "hover": 142}, (60, 28), GREY_LOOKS),
            ({"normal": 194, "hover": 193, "pressed": 195}, (56, 28), LOOKS),
            ({"normal": 191, "hover": 190, "pressed": 192}, (56, 28), GREY_LOOKS)):
        label = {194: "确定", 191: "取消"}.get(ids["normal"], "")
        for look, i in ids.items():
            p[i] = button(w, h, look, label, looks)
    p[124] = svg(300, 28, "<rect x='0.5' y='0.5' width='299' height='27' rx='2' fill='#ffffff' stroke='#b7c3d0'/>")
    p[116], p[117] = checkbox(False), checkbox(True)
    p[141] = svg(480, 8, "<rect width='480' height='8' rx='4' fill='#dde4ec'/>")
    p[138] = svg(4, 8, "<path d='M4 0H4A4 4 0 0 0 4 8Z' fill='#2f80ed'/>")
    p[139] = svg(1, 8, "<rect width='1' height='8' fill='#2f80ed'/>")
    p[140] = svg(4, 8, "<path d='M0 0A4 4 0 0 1 0 8Z' fill='#2f80ed'/>")
    p[145] = svg(480, 120, "<rect width='480' height='120' rx='6' fill='#eaf2fc'/>" + text(240, 68, 18, "#2f80ed", "Vocora"))
    p[185], p[184], p[186] = cross("normal"), cross("hover"), cross("pressed")
    p[149] = svg(300, 168, "<rect width='300' height='168' fill='#23272e'/><rect width='300' height='32' fill='#1b1f24'/>")
    p[199] = svg(200, 24, "<circle cx='12' cy='12' r='9' fill='#d0342c'/><path d='M8 8L16 16M16 8L8 16' stroke='#ffffff' stroke-width='2'/>")
    p[171], p[172] = radio(False), radio(True)
    p[210] = svg(100, 20, text(50, 15, 12, "#2f80ed", "Vocora") + "<rect y='18' width='100' height='1' fill='#2f80ed'/>")
    return p


def main():
    folder = os.path.join(HERE, "pictures")
    os.makedirs(folder, exist_ok=True)
    for i, body in sorted(pictures().items()):
        with open(os.path.join(folder, "%d.svg" % i), "w", encoding="utf-8") as f:
            f.write(body)


if __name__ == "__main__":
    main()
