#!/usr/bin/env python3
"""Fills fuzz/corpus/<target>/ with seeds cut from the generated sample
content (the build's game/ folder, written by tools/kwgen): each target gets
the sample files its reader takes, in the input layout the target expects
(parts joined by the separator of fuzz_support.h). Seeds larger than
MAX_SEED bytes are left out; the fuzzer's inputs stay small."""
import gzip
import hashlib
import os
import sys

SEP = b"\n--KWFUZZ--\n"
MAX_SEED = 64 * 1024
MAX_SEEDS = 24


def archive_entries(path):
    """(name, bytes) of every entry of a ".kaf" archive."""
    data = open(path, "rb").read()
    at, sizes = 0, []
    while True:
        end = data.index(b"\n", at)
        line = data[at:end]
        at = end + 1
        if line == b"-":
            break
        size, name = line.split(b" ", 1)
        sizes.append((name.decode(), int(size)))
    out = []
    for name, size in sizes:
        out.append((name, data[at:at + size]))
        at += size
    return out


def net_seeds():
    """Inputs of the network client's target (fuzz/fuzz_net.cpp): a setup
    byte, then steps [kind][u16 length][payload], with the server's packets
    laid out field by field."""
    import struct

    def step(kind, payload=b""):
        return bytes([kind]) + struct.pack("<H", len(payload)) + payload

    def srv(*fields, tail=b""):
        return step(0, b"".join(fields) + tail)

    def u32(v):
        return struct.pack("<I", v & 0xffffffff)

    def b(v):
        return bytes([v])

    tick, jump, history = step(2, b"\x03"), step(3, b"\x10"), step(4, b"\x03" + u32(1100))
    digest = b"\x11" * 20
    record = bytes(range(36)) + b"\x12\x40\x10"
    rec = lambda slot, t: struct.pack("<HH", slot, 8) + u32(t) + record
    states = lambda t, *slots: srv(b(11), u32(7), u32(t), u32(0), u32(len(slots)),
                                   tail=b"".join(rec(s, t) for s in slots))
    rel = lambda seq, sub, payload: srv(b(17), u32(seq), b(sub), tail=payload)
    gates = u32(7) + u32(2) + u32(3) + u32(0) + u32(1900) + u32(5) + u32(1) + u32(1950)
    return [
        # The whole handshake from contacting to racing, a restart, goodbye.
        b"\x00" + srv(b(2), u32(2), u32(0x12345678), u32(6)) + tick +
        srv(b(4), u32(7), u32(0), u32(3), u32(1800), digest, tail=b"rabbithill") + tick +
        srv(b(6), u32(7), u32(3), tail=b"kx125|@a.png|@b.png|@c.png|@d.png\n12\nPeer") +
        srv(b(6), u32(7), u32(5), tail=b"crf250\n7\nOther") + tick +
        srv(b(8), u32(7), u32(1), tail=b"yz250||||\n42\nAnn") + tick +
        srv(b(10), u32(7), u32(1000), u32(0)) + tick + states(1004, 3, 5) + tick + history +
        srv(b(14), u32(8)) + tick + srv(b(4), u32(8), u32(3840), u32(2), u32(1800), digest,
                                         tail=b"burrow") + srv(b(15)),
        # Racing: states, gate progress, chat, commands, acknowledgments, a
        # stranger's datagram, the server's text.
        b"\x05" + states(1004, 3, 5, 159, 2, 300) + tick + states(1000, 3) + rel(0, 21, gates) +
        rel(2, 19, b"hello") + rel(1, 24, b"no_arcade") + rel(3, 24, b"off_course_bias 3.5") +
        step(5, b"\x13chat") + tick + srv(b(18), u32(0)) + step(1, b(2) + u32(1) + u32(1) + u32(6)) +
        srv(b(13), u32(9)) + step(6, b"\x02") + step(7) + history + srv(b(16), tail=b"Kicked\n"),
        # A file waiting for the server's word, its parts and their
        # acknowledgments, then a refusal.
        b"\x83" + rel(0, 24, b"sendready") + tick + srv(b(18), u32(0)) + tick + srv(b(18), u32(1)) +
        tick + srv(b(18), u32(2)) + tick + rel(1, 24, b"senddenied"),
        # Disconnecting from a silent server, and a silent server mid-race.
        b"\x07" + tick + jump + tick + jump,
        b"\x05" + states(1002, 3) + jump + jump + jump + jump + tick,
        # A spectator's history, with lag.
        b"\x1d" + states(1004, 3, 5) + tick + states(1008, 3, 5) + tick + history + tick,
        # Reliable numbers around their wrap-around, out of order.
        b"\x25" + rel(0xfffffff2, 19, b"c") + rel(0xfffffff0, 19, b"a") + rel(0xfffffff1, 19, b"b") +
        rel(0xfffffff2, 19, b"c") + rel(2, 19, b"far"),
        # Descriptions and the start in the track acknowledgment state.
        b"\x42" + srv(b(6), u32(7), u32(159), tail=b"a|b|c|d|e|f|g\n1234\n" + b"N" * 900) +
        srv(b(8), u32(7), u32(160), tail=b"\n\n") + tick + srv(b(1)),
    ]


def main(game, corpus):
    files = {}
    for top, _, names in os.walk(game):
        for n in names:
            p = os.path.join(top, n)
            rel = os.path.relpath(p, game)
            files[rel] = open(p, "rb").read()
            if n.endswith(".kaf"):
                for name, data in archive_entries(p):
                    files.setdefault(name, data)

    def ends(*suffixes):
        return [v for k, v in sorted(files.items()) if k.endswith(suffixes)]

    def base(*names):
        return [v for k, v in sorted(files.items()) if os.path.basename(k) in names]

    tracks = sorted({k.split("/")[0] for k in files if k.endswith("/terrain.hf")})
    seeds = {}
    seeds["archive"] = [files[k] for k in sorted(files) if k.endswith(".kaf")]
    texts = base("lighting", "tileinfo", "statues", "billboards")
    seeds["gzip"] = [gzip.compress(t, mtime=0) for t in texts]
    seeds["scanf"] = [bytes([i]) + t for i, t in enumerate(base("lighting", "statues", "timing_gates", "tileinfo", "billboards", "flaggers", "decals"))]
    seeds["image"] = ends(".ppm", ".pgm", ".q6", ".q7")
    seeds["png"] = ends(".png")
    seeds["texture"] = [b"LINK @x/f.png\n" + SEP + p for p in ends(".png")[:3]]
    seeds["texture"] += [b"ANIM1 2 1 1 1 0 0 PNG @x/f.png\n" + SEP + p for p in ends(".png")[:2]]
    seeds["model"] = ends(".qx")
    seeds["shape"] = ends(".shp")
    seeds["terrain"] = []
    for t in tracks:
        parts = [files.get(t + "/" + n, b"") for n in
                 ("terrain.hf", "terrain.png", "shadingx2.ppm", "shadows.pgm", "tileinfo",
                  "texturelist", "tilemap", "decals")]
        seeds["terrain"].append(SEP.join(parts))
    seeds["tiles"] = [b"i" + t for t in base("tileinfo")] + [b"t" + t for t in base("texturelist")]
    seeds["decals"] = [d + SEP + files.get("sky-n.ppm", b"") for d in base("decals")]
    seeds["lighting"] = [l + SEP + files.get("sky-n.ppm", b"") for l in base("lighting")]
    seeds["timing"] = base("timing_gates")
    seeds["statues"] = [s + SEP + (ends(".qx") or [b""])[0] + SEP + (ends(".shp") or [b""])[0]
                        for s in base("statues")]
    seeds["sprites"] = [b"b" + t for t in base("billboards")] + [b"f" + t for t in base("flaggers")]
    seeds["lines"] = [files[t + "/timing_gates"] + SEP + files[t + "/" + n]
                      for t in tracks for n in ("lines_novice", "lines_amateur", "lines_expert")
                      if t + "/" + n in files]
    seeds["series"] = ends(".series")
    frame = bytes((i * 7) & 255 for i in range(39))
    seeds["demo"] = ends(".kwdemo") + [
        b"KW05 2 1280 3 1792\nrabbithill\nkx450f(2013)||||\n7\n||||\n12\n" + frame * 6,
        b"KW04 1 640 1\nburrow\nkx450f(2013)|gear|a.png|b.png|c.png\n3\n" + frame[:26] * 4]
    braaps = ends(".braap")
    tables = ends(".table")
    raws = ends(".raw")
    seeds["sound"] = [b + SEP + (tables or [b""])[0] + SEP + (raws or [b""])[0][:4096] for b in braaps]
    seeds["bike_state"] = [bytes([0]) + bytes(range(39)) * 3, bytes([1]) + bytes(range(26)) * 3]
    seeds["net"] = net_seeds()
    # Console lines: the first byte picks the loaded track, then one line
    # each, in the forms the commands take.
    seeds["console"] = [bytes([track]) + "\n".join(lines).encode() for track, lines in [
        (1, ["/savetrackinfo", "/renderstats", "/togglespy", "/bbopt 12", "/fpshist"]),
        (2, ["/savetrackinfo", "/forcereload", "/togglefps", "/toggletime", "/toggleping"]),
        (0, ["/pipe 1.75 0.3 -0.75 0 15", "/pipe", "/camangle 30 -10", "/camangle 1"]),
        (0, ["/namedemo race", "/namedemo final.kwdemo more", "/fov 200", "/fovx", "/fov abc"]),
        (1, ["/writesetup  mine ", "/readsetup mine", "/readsetup nosuch"]),
        (0, ["/addkey", "/addkey", "/listkeys", "/rmkey", "/deletekey", "/clearkeys",
             "/togglekeycam"]),
        (0, ["/sendfile mine", "/ sendfile lap_1.kwdemo", "/sendfile ..", "/messagelines 7",
             "/ messagelines 3"]),
        (0, ["hello", "hello again", "\\togglefps", "/nosuchthing"]),
    ]]

    # The editor's, the configuration's and the bindings' files come from
    # their formats and the golden default configuration, not the sample
    # content.
    seeds["edinfo"] = [
        b"add_gradient 100.000000 200.000000 150.000000 200.000000\n"
        b"add_point 0 0.000000 0.000000\nadd_point 0 50.000000 0.000000\n",
        b"add_point 1 3 4\nadd_gradient 10 20 90 120\nadd_point 1 0 0\n"
        b"add_point 1 20.5 4.25\nadd_point 0 60 -2\nadd_point 1 128 0\n"
        b"  add_gradient\t5 5 5 250\nadd_point 0 0 1\nadd_point 1 245 7\n",
        gzip.compress(b"add_gradient 0 0 256 256\nadd_point 0 0 0\nadd_point 0 362 9\n",
                      mtime=0)]
    golden = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "frontend",
                          "golden", "config_defaults")
    config = open(golden, "rb").read() if os.path.exists(golden) else b""
    lines = config.splitlines(keepends=True)
    first = next((i for i, l in enumerate(lines) if l.startswith(b"bike=")), 0)
    last = next((i for i, l in enumerate(lines) if l.startswith(b"rider_mass_distribution=")),
                len(lines) - 1)
    bike = b"".join(lines[first:last + 1])
    seeds["config"] = [config, b"xres=1024\nyres=768\nname=Rider\nnumber=7\r\nlaps=7.5\n"
                       b"throttle_key=(0.0625,0.9375)joystick.axis[1]\nleft_key=(k)a\n"
                       b"bike=kx250f\nstability=0\nroll_damping=55\nvideo_mode=Windowed\n"]
    seeds["setup"] = [b"mine\n" + bike, b"a/b\nbike=crf250\nname=x\n", b"..\nname=y\n",
                      b"/abs\n", b"ok.txt\nstability=100\nfront_brake=No\n"]
    seeds["binding"] = [b"(k)x\nx\n  right ctrl\n(0.0625,0.9375)joystick.axis[0]\n"
                        b"(-0.0625,-0.9375)joystick.axis[1]\n(k)\n\n(1,2\n(a,b)c\n",
                        b"(0,1)cursor-x\n(k)joystick.key[3]\n(0.5,0.5)x\n"]

    for target, items in seeds.items():
        # A spread of sizes, at most MAX_SEEDS of them.
        items = sorted(items, key=len)
        if len(items) > MAX_SEEDS:
            step = len(items) / MAX_SEEDS
            items = [items[int(i * step)] for i in range(MAX_SEEDS)]
        d = os.path.join(corpus, target)
        os.makedirs(d, exist_ok=True)
        for data in items:
            if len(data) > MAX_SEED:
                data = data[:MAX_SEED]
            name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        print(f"{target}: {len(items)} seeds")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
