#!/usr/bin/env python3
"""The relay benchmark's report, from the raw lines relay_bench wrote.

    relay_report.py --results TSV --fanout TSV --paths "PATH ..." --seconds S --out DIR

--results holds relay_bench's result lines of the paths console A to console
B, each behind its destination ("broadcast" or "directed") and a tab;
--fanout its fan-out lines, the console given as its home's letter; --paths
the paths in the order the columns go. Prints the table of the paths side by
side, sealed against plain where a path ran both ways (relay and
relay-plain, server and server-plain), and the fan-out table, and writes
DIR/results.csv (every row of both)
and DIR/relay_bench.png (delivered frames/s and p99 against the offered
rate, drawn by gnuplot).
"""
import argparse
import csv
import os
import subprocess
import sys

# Paths whose programs' CPU time the benchmark takes (the engines, n2n's
# edges); the kernel path has none.
CPU_PATHS = ("relay", "relay-plain", "n2n", "server", "server-plain")
# Paths run sealed and in the clear: each beside its plain twin.
SEALED_PATHS = ("relay", "server")
# What sealing may cost: CPU added per 60-byte frame on each side, and the
# share of the plain relay's top rate the sealed one keeps.
GOAL_CPU_US = 1.5
GOAL_TOP_SHARE = 0.90
# Rows whose CPU per frame is mostly the frames' own: below this offered
# rate a step's fixed costs (timers, wake-ups) spread over few frames and
# drown a microsecond.
GOAL_CPU_MIN_RATE = 10000


def read_results(name):
    """Rows keyed by (destination, size, offered), each {path: figures},
    and the keys in the order they came."""
    rows, order = {}, []
    for line in open(name):
        f = line.rstrip("\n").split("\t")
        if len(f) < 16:
            continue
        dst, label, size, offered = f[0], f[1], f[2], f[3]
        key = (dst, size, offered)
        if key not in order:
            order.append(key)
        rows.setdefault(key, {})[label] = {
            "sent": int(f[4]), "received": int(f[5]), "fps": float(f[6]), "loss": float(f[7]),
            "p50": float(f[8]), "p99": float(f[9]), "max": float(f[10]), "dup": int(f[11]),
            "ovf": int(f[12]), "cdrop": int(f[13]),
            "cpu_a": None if f[14] == "-" else float(f[14]),
            "cpu_b": None if f[15] == "-" else float(f[15])}
    return rows, order


def lat(us):
    return "%.0fus" % us if us < 10000 else "%.1fms" % (us / 1000)


def delivered(r):
    return r is not None and r["received"] > 0


def cpu(us):
    return "-" if us is None else "%.1f" % us


def cell_width(path):
    return 46 if path in CPU_PATHS else 30


def cell(path, r):
    if r is None:
        return "%-*s" % (cell_width(path), "(nothing delivered)")
    got = r["received"] > 0
    s = "%7.0f %5.1f%% %7s %7s" % (r["fps"], r["loss"], lat(r["p50"]) if got else "-", lat(r["p99"]) if got else "-")
    if path in CPU_PATHS:
        s += " %7s %7s" % (cpu(r["cpu_a"]), cpu(r["cpu_b"]))
    return s


def counters(path, r):
    """What a path lost outside its own forwarding, or delivered twice."""
    if r is None:
        return []
    return ["%s %s %d" % (path, what, r[key])
            for key, what in (("dup", "dup"), ("ovf", "udp-full"), ("cdrop", "rx-full")) if r[key]]


def ratio(r, base):
    if r is None or base is None or base["fps"] == 0:
        return "   -"
    return "%5.2f" % (r["fps"] / base["fps"])


def print_table(rows, order, paths, seconds):
    print("Frames console A -> console B, %s s per step; per path: delivered frames/s, loss, "
          "one-way latency p50 p99, and where programs carry the path, their CPU microseconds "
          "per frame: A's side per frame sent, B's side per frame received" % seconds)
    lead = "%-9s %5s %6s | " % ("", "", "")
    head = "%-9s %5s %6s | " % ("dst", "size", "offer")
    lead += " | ".join("%-*s" % (cell_width(p), p) for p in paths)
    names = "%7s %6s %7s %7s" % ("fps", "loss", "p50", "p99")
    head += " | ".join(names + (" %7s %7s" % ("cpuA us", "cpuB us") if p in CPU_PATHS else "")
                       for p in paths)
    extra = [p for p in ("kernel", "n2n") if "relay" in paths and p in paths]
    head += "".join(" | relay/%s" % p for p in extra)
    lead += "".join(" | %*s" % (len("relay/" + p), "") for p in extra)
    hop = "relay" in paths and "server" in paths
    if hop:
        head += " | hop p50"
        lead += " | %8s" % ""
    print(lead)
    print(head)
    print("-" * len(head))
    for key in order:
        dst, size, offered = key
        got = rows[key]
        line = "%-9s %5s %6s | " % (dst, size, offered)
        line += " | ".join(cell(p, got.get(p)) for p in paths)
        line += "".join(" | %*s" % (len("relay/" + p), ratio(got.get("relay"), got.get(p))) for p in extra)
        if hop:
            r, s = got.get("relay"), got.get("server")
            line += " | %8s" % ("%+.0fus" % (s["p50"] - r["p50"]) if delivered(r) and delivered(s) else "-")
        notes = [n for p in paths for n in counters(p, got.get(p))]
        if notes:
            line += " | " + ", ".join(notes)
        print(line)
    print("udp-full N: datagrams lost because a relaying program's UDP receive queue was full; "
          "rx-full N: frames console B's own socket had no room for; dup N: frames delivered twice. "
          "relay/X: ratio of frames per second delivered. hop p50: what the server's relay adds to the "
          "direct relay's median one-way latency. cpuA/cpuB: the engines (relay, server) or n2n's "
          "edges (n2n), from their own CPU time over the step.")


def cpu_added(r, base, side):
    """CPU microseconds per frame sealing adds on `side`, or None."""
    if not delivered(r) or not delivered(base) or r[side] is None or base[side] is None:
        return None
    return r[side] - base[side]


def signed(us):
    return "-" if us is None else "%+.1f" % us


def print_sealed(rows, order, paths):
    """Each sealed path beside its plain twin: frames/s of both and their
    ratio, and the CPU per frame sealing adds on A's side and on B's; then
    the figures the goals are about."""
    twins = [p for p in SEALED_PATHS if p in paths and p + "-plain" in paths]
    if not twins:
        return
    print("Sealed against plain: delivered frames/s of each, their ratio sealed/plain, and the CPU "
          "microseconds per frame sealing adds on A's side and on B's (sealed minus plain)")
    cols = "%7s %7s %5s %6s %6s" % ("sealed", "plain", "s/p", "+cpuA", "+cpuB")
    lead = "%-9s %5s %6s | " % ("", "", "") + " | ".join("%-*s" % (len(cols), "%s (%s-plain)" % (p, p)) for p in twins)
    head = "%-9s %5s %6s | " % ("dst", "size", "offer") + " | ".join(cols for _ in twins)
    print(lead)
    print(head)
    print("-" * len(head))
    for key in order:
        dst, size, offered = key
        got = rows[key]
        cells = []
        for p in twins:
            r, base = got.get(p), got.get(p + "-plain")
            cells.append("%7s %7s %5s %6s %6s" % (
                "%.0f" % r["fps"] if r else "-", "%.0f" % base["fps"] if base else "-",
                ratio(r, base).strip() if r and base else "-",
                signed(cpu_added(r, base, "cpu_a")), signed(cpu_added(r, base, "cpu_b"))))
        print("%-9s %5s %6s | " % key + " | ".join(cells))
    # The goals, from the rows they are about. One step's CPU per frame
    # moves by several microseconds with whatever else the machine runs, so
    # the mean over the loaded rows decides and the worst row is shown.
    for p in twins:
        added = {"cpu_a": [], "cpu_b": []}
        for key in order:
            dst, size, offered = key
            if size != "60" or (offered != "max" and int(offered) < GOAL_CPU_MIN_RATE):
                continue
            for side in added:
                v = cpu_added(rows[key].get(p), rows[key].get(p + "-plain"), side)
                if v is not None:
                    added[side].append((v, key))
        if not added["cpu_a"] and not added["cpu_b"]:
            continue
        means = {side: sum(v for v, _ in got) / len(got) for side, got in added.items() if got}
        parts = []
        for side, got in sorted(added.items()):
            if got:
                worst, key = max(got, key=lambda t: t[0])
                parts.append("%s %+.1f us (worst %+.1f, %s %s)" % (
                    "A" if side == "cpu_a" else "B", means[side], worst, key[0], key[2]))
        print("%s: CPU sealing added per 60-byte frame at %d frames/s or more, mean over the rows: %s "
              "(goal: at most %.1f us per side: %s)" % (
                  p, GOAL_CPU_MIN_RATE, ", ".join(parts), GOAL_CPU_US,
                  "met" if all(m <= GOAL_CPU_US for m in means.values()) else "not met"))
    if "relay" in twins:
        tops = []
        for key in order:
            if key[2] != "max":
                continue
            r, base = rows[key].get("relay"), rows[key].get("relay-plain")
            if delivered(r) and delivered(base):
                tops.append((r["fps"] / base["fps"], key))
        if tops:
            print("relay: sealed top rate (offered max) as a share of the plain one: %s (goal: at least %.0f%%: %s)" % (
                ", ".join("%.0f%% (%s, %s bytes)" % (100 * v, k[0], k[1]) for v, k in tops),
                100 * GOAL_TOP_SHARE, "met" if all(v >= GOAL_TOP_SHARE for v, _ in tops) else "not met"))


def read_fanout(name):
    rows = []
    for line in open(name):
        f = line.rstrip("\n").split("\t")
        if len(f) < 11:
            continue
        rows.append({"size": f[1], "offered": f[2], "home": f[3], "expected": int(f[4]),
                     "delivered": int(f[5]), "loss": float(f[6]), "worst": float(f[7]),
                     "dup": int(f[8]), "cdrop": int(f[9]),
                     "core": None if f[10] == "-" else float(f[10])})
    return rows


def print_fanout(rows, seconds):
    if not rows:
        print("Fan-out: no result (see the log)")
        return
    print("Fan-out: %d consoles in one arena, each broadcasting %s-byte frames at %s frames/s for %s s; "
          "per home: frames the others sent, frames its console got, loss, the loss from the "
          "other console it heard worst, its engine's CPU as a fraction of one core"
          % (len({r["home"] for r in rows}), rows[0]["size"], rows[0]["offered"], seconds))
    head = "%-4s %9s %9s %6s %7s %6s" % ("home", "expected", "delivered", "loss", "worst", "cpu")
    print(head)
    print("-" * len(head))
    for r in rows:
        line = "%-4s %9d %9d %5.1f%% %6.1f%% %6s" % (
            r["home"], r["expected"], r["delivered"], r["loss"], r["worst"],
            "-" if r["core"] is None else "%.3f" % r["core"])
        for key, what in (("dup", "dup"), ("cdrop", "rx-full")):
            if r[key]:
                line += " %s %d" % (what, r[key])
        print(line)
    print("The arena's goal: every frame reaches every other console, and each engine stays under "
          "a quarter of a core.")


CSV_FIELDS = ["path", "dst", "size", "offered", "home", "sent", "received", "delivered_fps",
              "loss_pct", "p50_us", "p99_us", "max_us", "cpu_a_us", "cpu_b_us", "cpu_core",
              "worst_loss_pct", "duplicates", "udp_overflows", "console_drops"]


def offered_number(offered):
    """The offered rate as a number: 0 for as fast as console A could send."""
    return 0 if offered == "max" else int(offered)


def write_csv(name, rows, order, paths, fanout, seconds):
    with open(name, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=CSV_FIELDS)
        w.writeheader()
        for key in order:
            dst, size, offered = key
            for p in paths:
                r = rows[key].get(p)
                if r is None:
                    continue
                w.writerow({"path": p, "dst": dst, "size": size, "offered": offered_number(offered),
                            "sent": r["sent"], "received": r["received"], "delivered_fps": "%.0f" % r["fps"],
                            "loss_pct": r["loss"], "p50_us": r["p50"], "p99_us": r["p99"],
                            "max_us": r["max"], "cpu_a_us": "" if r["cpu_a"] is None else r["cpu_a"],
                            "cpu_b_us": "" if r["cpu_b"] is None else r["cpu_b"],
                            "duplicates": r["dup"], "udp_overflows": r["ovf"], "console_drops": r["cdrop"]})
        for r in fanout:
            w.writerow({"path": "fanout", "dst": "broadcast", "size": r["size"], "offered": r["offered"],
                        "home": r["home"], "sent": r["expected"], "received": r["delivered"],
                        "delivered_fps": "%.0f" % (r["delivered"] / float(seconds)), "loss_pct": r["loss"],
                        "cpu_core": "" if r["core"] is None else r["core"], "worst_loss_pct": r["worst"],
                        "duplicates": r["dup"], "console_drops": r["cdrop"]})


def gnuplot_script(png, rows, order, paths):
    """Two panels per destination and size, frames/s and p99 against the
    offered rate, one line per path; "max" (as fast as A could send) sits at
    twice the highest rate asked for, labelled."""
    panels = []
    for key in order:
        if (key[0], key[1]) not in panels:
            panels.append((key[0], key[1]))
    rates = sorted({offered_number(k[2]) for k in order} - {0})
    top = 2 * rates[-1] if rates else 1

    def x(offered):
        n = offered_number(offered)
        return n if n else top

    tics = ", ".join('"%s" %d' % (n, n) for n in rates)
    if any(k[2] == "max" for k in order):
        tics += (", " if tics else "") + '"max" %d' % top
    out = ["set terminal pngcairo size 1400,%d font ',9'" % (360 * len(panels) + 40),
           "set output '%s'" % png.replace("'", "''"),
           "set multiplot layout %d,2 title 'Console A -> console B: delivered frames/s and p99 "
           "one-way latency against the offered rate'" % len(panels),
           "set logscale xy", "set xtics (%s)" % tics, "set xlabel 'offered frames/s'",
           "set xrange [%g:%g]" % ((rates[0] if rates else top) / 1.5, top * 1.5),
           "set grid", "set key top left"]
    for n, (dst, size) in enumerate(panels):
        keys = [k for k in order if k[0] == dst and k[1] == size]
        blocks = []
        for p in paths:
            pts = [(x(k[2]), rows[k][p]) for k in keys if p in rows[k]]
            if not pts:
                continue
            name = "$d%d_%s" % (n, p.replace("-", "_"))  # gnuplot's names take no '-'
            out.append("%s << EOD" % name)
            # Only what was delivered: both axes are logarithmic.
            out += ["%d %s %s" % (px, "%.0f" % r["fps"] if r["received"] else "NaN",
                                  "%.4g" % (r["p99"] / 1000) if r["received"] else "NaN")
                    for px, r in sorted(pts, key=lambda t: t[0])]
            out.append("EOD")
            blocks.append((name, p))
        if not blocks:
            out += ["set multiplot next", "set multiplot next"]
            continue
        out.append("$offered%d << EOD" % n)
        out += ["%d %d" % (r, r) for r in rates]
        out.append("EOD")
        out += ["set title '%s, %s bytes: delivered frames/s'" % (dst, size), "set ylabel 'frames/s'",
                "plot " + ", ".join(["%s using 1:2 with linespoints title '%s'" % b for b in blocks] +
                                    ["$offered%d using 1:2 with lines dashtype 2 lc 'gray' title 'offered'" % n]),
                "set title '%s, %s bytes: p99 one-way latency'" % (dst, size), "set ylabel 'p99 (ms)'",
                "plot " + ", ".join("%s using 1:3 with linespoints title '%s'" % b for b in blocks)]
    out.append("unset multiplot")
    return "\n".join(out) + "\n"


def main(argv):
    a = argparse.ArgumentParser()
    a.add_argument("--results", required=True)
    a.add_argument("--fanout", required=True)
    a.add_argument("--paths", required=True)
    a.add_argument("--seconds", required=True)
    a.add_argument("--out", required=True)
    o = a.parse_args(argv[1:])
    rows, order = read_results(o.results)
    fanout = read_fanout(o.fanout) if os.path.exists(o.fanout) else []
    paths = [p for p in o.paths.split() if p != "fanout"]
    if paths:
        print_table(rows, order, paths, o.seconds)
        if any(p.endswith("-plain") for p in paths):
            print()
            print_sealed(rows, order, paths)
    if "fanout" in o.paths.split():
        print()
        print_fanout(fanout, o.seconds)
    csv_name = os.path.join(o.out, "results.csv")
    write_csv(csv_name, rows, order, paths, fanout, o.seconds)
    print()
    print("results: %s" % csv_name)
    if paths and order:
        png = os.path.join(o.out, "relay_bench.png")
        plot = subprocess.run(["gnuplot"], input=gnuplot_script(png, rows, order, paths),
                              text=True, capture_output=True)
        if plot.returncode != 0:
            sys.stderr.write("relay_report: gnuplot failed:\n" + plot.stderr)
        else:
            print("plot:    %s" % png)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
