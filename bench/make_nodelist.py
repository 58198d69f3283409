#!/usr/bin/env python3
"""Writes a nodelist of about LINES lines to standard output, shaped like a weekly one: zones,
regions, hosts, hubs and plain node lines with CR LF ends, operator names drawn from a few
hundred first and last names so that many repeat. The same LINES and --seed give the same bytes.

    bench/make_nodelist.py 100000 > nodelist.100k
"""
import argparse
import random
import sys

FIRST = ("Bob Jan Ann Eva Tom Kai Ida Lars Mia Ole Pia Rolf Sara Ute Wim Yan Zoe Al Bea Cy Dag "
         "Eli Finn Gus Hal Ivo Jo Kim Lou Max Ned Oda Pam Quin Rex Sid Tess Uli Vic Walt").split()
LAST = ("Smith Jones Brown Meyer Olsen Novak Rossi Dubois Kowal Berg Lund Moss Reed Shaw Todd Vance "
        "Wolfe Young Zeller Abbott Baker Carver Dunn Ellis Fisher Grant Hayes Irwin Jensen Keller "
        "Lang Marsh Nolan Owens Price Quinn Ross Stone Tate Upton Voss Ward").split()
FLAGS = ("CM", "XA", "V32b", "V42b", "V34", "H16", "VFC", "ZYX")
KINDS = ("", "", "", "", "", "", "", "Pvt", "Down", "Hold")


def name(rng):
    first = rng.choice(FIRST)
    last = rng.choice(LAST)
    if rng.random() < 0.5:
        last += str(rng.randrange(100))
    return first + "_" + last


def line(rng, keyword, number):
    flags = ",".join(rng.sample(FLAGS, rng.randrange(2, 6)))
    phone = "1-%03d-%03d-%04d" % (rng.randrange(200, 999), rng.randrange(200, 999),
                                  rng.randrange(10000))
    return "%s,%d,%s_BBS,Town_%d,%s,%s,9600,%s\r\n" % (
        keyword, number, name(rng).split("_")[1], rng.randrange(500), name(rng), phone, flags)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("lines", type=int)
    parser.add_argument("--seed", type=int, default=1996)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = [";A A generated nodelist of about %d lines\r\n" % args.lines]
    zone = 0
    while len(out) < args.lines:
        zone += 1
        out.append(line(rng, "Zone", zone))
        for region in range(zone * 10, zone * 10 + 10):
            out.append(line(rng, "Region", region))
            for net in range(region * 100, region * 100 + 10):
                out.append(line(rng, "Host", net))
                node = 0
                for _hub in range(rng.randrange(2, 8)):
                    node += rng.randrange(1, 50)
                    out.append(line(rng, "Hub", node))
                    for _ in range(rng.randrange(5, 60)):
                        node += rng.randrange(1, 4)
                        out.append(line(rng, rng.choice(KINDS), node))
                if len(out) >= args.lines:
                    break
            if len(out) >= args.lines:
                break
    out.append("\x1a")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
