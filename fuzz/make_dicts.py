#!/usr/bin/env python3
"""Writes fuzz/dict/<target>.dict: the keywords of each reader's formats
(the words of the string literals its source compares input against and
the literals of its fs_scanf formats), the magic numbers of its files and
the separator that splits a target's input into files."""
import os
import re

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SOURCES = {
    "archive": ["core/files.cpp"],
    "gzip": ["core/stream.cpp"],
    "scanf": ["core/stream.cpp", "world/lighting.cpp", "world/tiles.cpp"],
    "image": ["core/image.cpp"],
    "png": ["core/image_png.cpp", "core/texture.cpp"],
    "texture": ["core/texture.cpp"],
    "model": ["core/model.cpp"],
    "shape": ["core/shape.cpp"],
    "terrain": ["world/terrain_files.cpp", "world/tiles.cpp", "world/decals.cpp"],
    "tiles": ["world/tiles.cpp"],
    "decals": ["world/decals.cpp"],
    "lighting": ["world/lighting.cpp"],
    "timing": ["world/timing.cpp"],
    "statues": ["world/track_objects.cpp"],
    "sprites": ["world/sprites.cpp"],
    "lines": ["race/ai_lines.cpp", "world/timing.cpp"],
    "series": ["race/series.cpp"],
    "demo": ["race/demo.cpp"],
    "sound": ["bike/snd_engine.cpp"],
    "bike_state": [],
    "net": ["race/net_client.cpp", "race/net_reliable.cpp"],
    "console": ["frontend/console.cpp"],
    "edinfo": ["editor/edit_gradient.cpp"],
    "config": ["frontend/config.cpp", "frontend/bindings.cpp", "frontend/settings.cpp"],
    "setup": ["frontend/config.cpp", "frontend/settings.cpp"],
    "binding": ["frontend/bindings.cpp"],
}
EXTRA = {
    "archive": ["-\n", ".kaf", ".gz"],
    "gzip": ["\x1f\x8b\x08"],
    "image": ["P3", "P6", "P2", "P5", "Q6", "Q7", "255", "65535", "16384"],
    "png": ["\x89PNG\r\n\x1a\n", "IHDR", "IDAT", "IEND", "tEXt", "zTXt", "iTXt", "PLTE", "tRNS",
            "[mip_custom]", "[mip_max_alpha]", "[compress]"],
    "texture": ["LINK", "ANIM1", "Q7", "PNG", "@x/f.png", "@x/t0"],
    "terrain": [":", "P6", "P5", "\x89PNG\r\n\x1a\n"],
    "decals": ["@t/d.ppm", "d.ppm", "P6"],
    "lighting": ["@t/sky.ppm", "sky.ppm", "P6"],
    "statues": ["@t/s.qx", "@t/s.shp", "s.qx", "s.shp", "@../", "/dev/zero"],
    "sprites": ["#ff00ff#", "@../", "/dev/zero"],
    "series": ["Novice", "Amateur", "Expert", "rabbithill", "burrow", "2147483647", "-1"],
    "demo": ["KW05", "KW04", "rabbithill", "burrow", "kx450f(2013)", "|"],
    "sound": ["soundtable", "@s/t.table", "@s/r.raw", "SOUNDTABLE", "-1", "pipe", "minrpm",
              "lowtorque", "hightorque", "bias", "scale", "#"],
    "bike_state": ["\x07", "\xff\xff"],
    "net": [chr(t) for t in range(19)] + ["\x13", "\x15", "\x18", "\x06\x00\x00\x00", "\x9f\x00",
            "\xff\xff\xff\x7f", "\x00\x00\x00\x80", "rabbithill", "burrow", "|", "\n", "@x.png"],
    "console": ["/", "\\", "\n", " ", "\t", "../", "../../", "..", ".", "/..", ".kwdemo", "@", "1e38", "nan",
                "-1", "2147483647"],
    "edinfo": ["add_gradient ", "add_point 0 ", "add_point 1 ", "1e8", "1e9", "3e38", "1e-45",
               "256", "-1", "nan", "inf", "\x1f\x8b\x08"],
    "config": ["=", "(k)", "(0.0625,0.9375)", "joystick.axis[0]", "Windowed", "16384", "\r",
               "kx250f", "crf250(2008)", "_key="],
    "setup": ["=", "../", "/", "setups/", ".tmp", "kx250f", "\r"],
    "binding": ["(k)", "(", ")", ",", "0.0625", "0.9375", "1e-7", "nan", "inf", "cursor-x",
                "joystick.axis[0]", "joystick.key[3]", "right ctrl", "\x00"],
}
SEPARATOR = "\n--KWFUZZ--\n"
SPLIT = {"png", "texture", "terrain", "decals", "lighting", "statues", "lines", "series", "sound"}


def escape(text):
    out = ""
    for ch in text:
        c = ord(ch)
        if ch in "\\\"" or c < 32 or c > 126:
            out += "\\x%02x" % (c & 255)
        else:
            out += ch
    return out


def keywords(path):
    text = open(os.path.join(ROOT, path), encoding="utf-8").read()
    words = set()
    for lit in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
        if "%" in lit:  # a format: its literal pieces
            for piece in re.split(r"%[-*0-9hlLqn]*[a-zA-Z%\]]|\[[^\]]*\]", lit):
                piece = piece.strip()
                if 2 <= len(piece) <= 24:
                    words.add(piece)
        elif re.fullmatch(r"[A-Za-z_@][A-Za-z0-9_.@/-]{1,23}", lit):
            words.add(lit)
    return words


def main():
    out_dir = os.path.join(ROOT, "fuzz", "dict")
    os.makedirs(out_dir, exist_ok=True)
    for target, sources in SOURCES.items():
        words = set(EXTRA.get(target, []))
        for s in sources:
            words |= keywords(s)
        if target in SPLIT:
            words.add(SEPARATOR)
        with open(os.path.join(out_dir, target + ".dict"), "w") as f:
            for w in sorted(words):
                f.write('"%s"\n' % escape(w))


if __name__ == "__main__":
    main()
