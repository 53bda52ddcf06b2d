"""The benchmark's report: docs/benchmarks.md's figures and its plots,
drawn from the figures bench/run measured (docs/benchmarks.json). Needs
gnuplot for the plots and nothing of the measuring: `bench/run --draw`
(or bench/report.py itself) redraws from the stored figures alone.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "docs", "benchmarks.json")
KB = 1000
MB = 1000 * 1000
MIB = 1024 * 1024
GIB = 1024 * MIB

sys.dont_write_bytecode = True  # no __pycache__ in bench/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The peers' table and the card reader's pace (bench/peers.py and
# bench/machine.py, beside this file): definitions alone, nothing measured.
from machine import CARD_READ, USB_WRITE  # noqa: E402
from peers import (DISK_TOOLS, NAMES, PEER, SCALING_TOOLS, SLOW_TOOLS, TITLES,  # noqa: E402
                   against_tolvex, ratio_heading)


def places(name):
    return 2 if PEER[name]["ratio"] == "tolvex/peer" else 1


def present(names, results):
    """The peers of `names` that `results` holds figures of: figures from
    before a peer was timed have none of it."""
    return [name for name in names if name in results]


# --- The report, drawn from the figures -------------------------------------

def render_header(data):
    lines = [
        f"Run on {data['date']}, {data['mode']} mode ({data['runs']} timed runs per tool after a"
        f" warm-up; medians, and in brackets the least and the most), {data['minutes']:.0f} min.",
        "",
        f"- Machine: {data['machine']}; sets and copies on {data['file system']} ({data['work']}).",
    ]
    if "fast disk" in data:
        lines.append(f"- The fast disk: {data['fast disk']} (each set's file system beside its"
                     " name).")
    lines += [f"- {data['tolvex']}, built with {data['compiler']}.", f"- {data['peers']}."]
    return lines


def figure(median, values, digits=2):
    """A figure and its spread: "0.89 [0.85-0.93]"."""
    return f"{median:.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"


def pair_ratios(name, tolvex, peer):
    """The ratio the report gives `name` for each run, Tolvex's run and the
    peer's of the same round (the tools take turns), and their median."""
    ratios = [against_tolvex(name, t, p) for t, p in zip(tolvex, peer)]
    return (statistics.median(ratios) if ratios else float("nan")), ratios


def over_peer(tolvex, peer):
    """Tolvex's time over the peer's, round by round, and their median."""
    ratios = [t / p for t, p in zip(tolvex, peer)]
    return (statistics.median(ratios) if ratios else float("nan")), ratios


def ratio_figure(name, tolvex, peer):
    median, ratios = pair_ratios(name, tolvex, peer)
    return figure(median, ratios, places(name))


def seconds(result):
    times = result.get("times") or [result["median"]]
    return f"{result['median']:.3f} s [{min(times):.3f}-{max(times):.3f}]"


# What each target of the copy's verification asks, as its figures give it:
# a list of (target, row, median, all, met) where `all` are the rounds'.
def targets(data):
    found = []

    def add(target, row, median, values, met):
        found.append((target, row, median, values, met))

    for row in data.get("sets", []):
        r = row["results"]
        disk = row.get("file system", data["file system"])
        for peer, most, text in [("cp+sync", 1.0, "at most 1.0 times cp -p, then sync"),
                                 ("verified floor", 0.8, "at most 0.8 times the verified floor")]:
            if peer in r:
                median, ratios = over_peer(r["tolvex"]["times"], r[peer]["times"])
                add(f"Fast disk, first run: {text}", f"{row['name']} ({disk})", median, ratios,
                    median <= most)
    for row in data.get("slow", {}).get("rows", []):
        every = row.get("all", {})
        if "limit" in every:
            ratios = [t / l for t, l in zip(every["tolvex"], every["limit"])]
            median = statistics.median(ratios)
            add("Card reader to USB disk: at most 1.0 times the limit (the card's read, or the "
                "disk's write and read-back side by side)", row["name"], median, ratios,
                median <= 1.0)
    if "scaling" in data:
        tolvex = per_file_growth(data, "tolvex", 100000)
        peer = per_file_growth(data, "cp+sync", 100000)
        if tolvex is not None and peer is not None:
            add("Per-file time at 100,000 files against 10,000: no more growth than cp -p, then "
                "sync's", "Tolvex", tolvex[0], tolvex[1], tolvex[0] <= peer[0])
            add("", "cp -p, then sync (its own)", peer[0], peer[1], None)
    for row in data.get("disks", {}).get("rows", []):
        every = row["all"]
        if "write floor" in every and "fusefat" not in row["destination"]:
            median, ratios = over_peer(every["tolvex"], every["write floor"])
            add("Every disk a user plugs in but FAT (fusefat): at most 1.0 times its floor",
                row["destination"], median, ratios, median <= 1.0)
    peaks = []
    for row in data.get("sets", []):
        peaks.append((row["results"]["tolvex"]["memory"], row["name"]))
    for row in data.get("scaling", []):
        peaks.append((row["results"]["tolvex"]["memory"], f"{row['files']:,} x 40 KB"))
    for row in data.get("memory", []):
        peaks.append((row["peak"], f"{row['program']}, {row['size'] / GIB:.2f} GiB"))
    if peaks:
        most, where = max(peaks)
        values = [peak / 1024 for peak, _ in peaks]
        add("Peak memory below 16 MiB everywhere", f"the most: {where}", most / 1024, values,
            most / 1024 < 16)
    return found


def render_targets(data):
    found = targets(data)
    if not found:
        return []
    lines = ["The copy's verification, target by target (each figure the median of the rounds'"
             " ratios, the least and the most in brackets; peak memory in MiB, the least and"
             " the most of every row measured):", "",
             "| Target | Row | Figure | Met |", "|---|---|---|---|"]
    for target, row, median, values, met in found:
        verdict = "" if met is None else ("met" if met else "not met")
        lines.append(f"| {target} | {row} | {figure(median, values)} | {verdict} |")
    return lines


def render_sets(data):
    lines = ["| Set | Disk | Tool | Wall time, median [least-most] | Per file | Peak memory |"
             " System calls per file |", "|---|---|---|---|---|---|---|"]
    ratios = []
    peers = present(NAMES, data["sets"][0]["results"])
    others = [name for name in peers if name != "tolvex"]
    for row in data["sets"]:
        results, files = row["results"], row["files"]
        disk = row.get("file system", data["file system"])
        for name in peers:
            r = results[name]
            lines.append(f"| {row['name']} | {disk} | {name} | {seconds(r)} | "
                         f"{r['median'] / files * 1e3:.3f} ms | {r['memory'] / 1024:.1f} MiB | "
                         f"{r['calls']:.1f} |")
        tolvex = results["tolvex"]["times"]
        cells = "".join(f" {ratio_figure(name, tolvex, results[name]['times'])} |"
                        for name in others)
        ratios.append(f"| {row['name']} |{cells} "
                      f"{results['tolvex']['memory'] / 1024:.1f} MiB for files of "
                      f"{row['size'] / MIB:.2f} MiB |")
    lines += ["", "Each ratio is the median of the rounds' (Tolvex's run against the peer's of the"
              " same round), the least and the most in brackets.", "",
              "| Set | " + " | ".join(ratio_heading(name) for name in others)
              + " | Tolvex's peak memory |", "|---|" + "---|" * (len(others) + 1)] + ratios
    rerun = data["rerun"]
    lines += ["", f"Rerun over {rerun['name']} already copied (every picture there, byte for byte,"
              f" so every one skipped): {rerun['rerun']:.3f} s,"
              f" {rerun['rerun'] / rerun['files'] * 1e6:.1f} µs a picture;"
              f" {rerun['rerun'] / rerun['first']:.2f} of the first run's {rerun['first']:.3f} s."]
    return lines


def per_file_growth(data, name, more, fewer=10000):
    """How much longer `name` took per file at `more` files than at `fewer`:
    the median of the rounds' and all of them, round against round."""
    rows = {row["files"]: row["results"][name] for row in data["scaling"]}
    if more not in rows or fewer not in rows:
        return None
    growth = [(m / more) / (f / fewer) for m, f in zip(rows[more]["times"], rows[fewer]["times"])]
    return statistics.median(growth), growth


def render_scaling(data):
    others = [name for name in present(SCALING_TOOLS, data["scaling"][0]["results"])
              if name != "tolvex"]
    lines = ["Scaling, files of 40 KB (medians of the runs, the least and the most in brackets):",
             "",
             "| Files | Tolvex per file | "
             + "".join(f"{PEER[name]['short']} per file | {ratio_heading(name)} | "
                       for name in others)
             + "Tolvex's peak memory |",
             "|---|---|" + "---|---|" * len(others) + "---|"]
    for row in data["scaling"]:
        files, results = row["files"], row["results"]
        t = results["tolvex"]
        per = lambda r: figure(r["median"] / files * 1e6, [x / files * 1e6 for x in r["times"]], 1)
        cells = "".join(f"{per(results[name])} µs | "
                        f"{ratio_figure(name, t['times'], results[name]['times'])} | "
                        for name in others)
        lines.append(f"| {files:,} | {per(t)} µs | {cells}{t['memory'] / 1024:.1f} MiB |")
    first = data["scaling"][0]["results"]["tolvex"]["median"] / data["scaling"][0]["files"]
    last = data["scaling"][-1]["results"]["tolvex"]["median"] / data["scaling"][-1]["files"]
    lines += ["", f"Tolvex's time per file from {data['scaling'][0]['files']:,} to "
              f"{data['scaling'][-1]['files']:,} files: {(last / first - 1) * 100:+.0f}%."]
    for more in [50000, 100000]:
        for name in ["tolvex"] + others:
            found = per_file_growth(data, name, more)
            if found is not None:
                lines.append(f"At {more:,} files against 10,000, {PEER[name]['short']}: "
                             f"{figure(found[0], found[1])} times the time per file.")
    return lines


def burst_table(burst):
    one, distinct = burst["one second"], burst["distinct seconds"]
    return ["| | One second | Distinct seconds | Ratio |", "|---|---|---|---|",
            f"| first run | {one['first']:.3f} s | {distinct['first']:.3f} s | "
            f"{one['first'] / distinct['first']:.2f} |",
            f"| rerun | {one['rerun']:.3f} s | {distinct['rerun']:.3f} s | "
            f"{one['rerun'] / distinct['rerun']:.2f} |"]


def render_burst(data):
    burst = data["burst"]
    size = burst.get("size", 600 * KB)  # figures from before the size was kept
    lines = [f"A burst: {burst['files']:,} pictures of {size / KB:.0f} KB and one size, all of one"
             f" second, against the same pictures at distinct seconds:", ""] + burst_table(burst)
    piece = burst.get("one first piece")
    if piece is not None:
        lines += ["", f"{piece['files']:,} pictures of {piece['size'] / KB:.0f} KB whose first"
                  f" 64 KiB are the same, all of one second, against the same pictures at"
                  f" distinct seconds:", ""] + burst_table(piece)
    return lines


def render_memory(data):
    lines = ["Peak memory copying one large file (a sparse video):", "",
             "| Program | File | Peak resident memory |", "|---|---|---|"]
    for row in data["memory"]:
        lines.append(f"| {row['program']} | {row['size'] / GIB:.2f} GiB | "
                     f"{row['peak'] / 1024:.1f} MiB |")
    if "wine skipped" in data:
        lines += ["", f"tolvex.exe under Wine not measured in this run: {data['wine skipped']}."]
    return lines


def render_slow(data):
    slow = data["slow"]
    lines = ["Card reader to USB disk: the source on a loop device read-limited to "
             f"{CARD_READ / MB:.0f} MB/s, the destination on another write-limited to "
             f"{USB_WRITE / MB:.0f} MB/s"
             + (f" and read-limited to {slow['usb read'] / MB:.0f} MB/s" if "usb read" in slow
                else "") + " (block I/O controller), reads and writes limited apart. The limit of "
             "a verified copy is the larger of the card read alone (`cat`) and the USB disk "
             "writing the same bytes (cp from memory, then sync -f) while it reads them back "
             "(`cat` of the set written there before), side by side; each time is a median of "
             f"{data['slow runs']} runs, the pages of both disks dropped before each, and each "
             "ratio the median of the runs' own (a tool's run against the limit of its round), "
             "the least and the most in brackets. The same bytes written alone are the limit of "
             "a copy that reads nothing back.", ""]
    if "skipped" in slow:
        lines.append(f"Not measured in this run: {slow['skipped']}.")
        return lines
    tools = present(SLOW_TOOLS, slow["rows"][0]["times"])
    lines += ["| Set | Limit | " + " | ".join(tools) + " |",
              "|---|---|" + "---|" * len(tools)]
    for row in slow["rows"]:
        t, every = row["times"], row.get("all", {})
        limits = every.get("limit")

        def cell(name):
            if limits and name in every:
                ratios = [x / l for x, l in zip(every[name], limits)]
                return f"{figure(statistics.median(ratios), ratios)} ({t[name]:.1f} s)"
            return f"{t[name] / t['limit']:.2f} ({t[name]:.1f} s)"
        written = t.get("write and read back", t["write"])
        lines.append(f"| {row['name']} | {t['limit']:.1f} s (read {t['read']:.1f} s, written and "
                     f"read back {written:.1f} s, written alone {t['write']:.1f} s) | "
                     + " | ".join(cell(name) for name in tools) + " |")
    lines += ["", "Each tool as a multiple of the limit, its time in brackets; plain cp "
              "returns before the disk has its copies, and neither it nor cp then sync, nor "
              "rsync --fsync, reads a copy back."]
    reruns = [row for row in slow["rows"] if "rerun" in row["times"]]
    if reruns:
        lines += ["", "Tolvex's rerun over its own copies, every page of both disks dropped "
                  "first, against reading the card alone and reading the card and the copies "
                  "at once (`cat` of each, side by side): throttled as above, and at the loop "
                  "devices' own pace. Targets: at most 1.1 times the card alone on the card "
                  "reader, and 1.1 times both read at once.", "",
                  "| Set | Rerun | / card alone | / both at once | Unthrottled rerun "
                  "| / both at once |", "|---|---|---|---|---|---|"]
        for row in reruns:
            t = row["times"]
            lines.append(f"| {row['name']} | {t['rerun']:.2f} s | {t['rerun'] / t['read']:.2f} "
                         f"| {t['rerun'] / t['read both']:.2f} | {t['fast rerun']:.3f} s "
                         f"| {t['fast rerun'] / t['fast read both']:.2f} |")
    return lines


def spread(values):
    return f"{min(values):.3f} to {max(values):.3f} s"


def render_disks(data):
    disks = data["disks"]
    lines = [f"Disks a user plugs in: {disks['files']} pictures of 50 KB to 3 MB "
             f"({disks['bytes'] / MB:.0f} MB in all) copied from the fast disk onto each "
             "destination, an image on a loop device mounted through its FUSE program (or a "
             "folder of an sshd of the run's own on 127.0.0.1, through sshfs), against the "
             "floor there, the same bytes written through the mount by one program, a file at "
             "a time with one fsync each and nothing else (no times, no rename, no read-back), "
             "the durable peer `rsync -rt --fsync`, and `cp --preserve=timestamps` (the times "
             "`cp -p` keeps) followed by `sync -f`; "
             f"medians of {disks['runs']} runs after a warm-up, the tools taking turns, each "
             "ratio the median of the rounds' own, the least and the most in brackets.", ""]
    if disks["rows"]:
        others = [name for name in DISK_TOOLS if name != "tolvex" and
                  any(name in row["times"] for row in disks["rows"])]
        lines += ["| Destination | Tolvex | "
                  + "".join(f"{PEER[name]['short']} | Tolvex / {PEER[name]['short']} | "
                            for name in others) + "Tolvex's spread |",
                  "|---|---|" + "---|---|" * len(others) + "---|"]
        for row in disks["rows"]:
            t, every = row["times"], row["all"]
            cells = "".join(f"{t[name]:.3f} s | "
                            f"{figure(*over_peer(every['tolvex'], every[name]))} | "
                            if name in t else "— | — | " for name in others)
            lines.append(f"| {row['destination']} | {t['tolvex']:.3f} s | {cells}"
                         f"{spread(every['tolvex'])} |")
        lines += ["", "rsync is not timed on FAT: fusefat keeps no file mode, and rsync "
                  "fails every file it cannot give one.",
                  "", "\"cp -p, then sync\" is not durable on these disks: `sync` does not "
                  "reach a FUSE program's own flush, which only an `fsync` of each file asks "
                  "for, as Tolvex, the floor and rsync do."]
    for skipped in disks["skipped"]:
        lines += ["", f"{skipped['destination']} not measured in this run: {skipped['why']}."]
    return lines


def render_progress(data):
    progress = data["progress"]
    lines = ["What the progress line costs: Tolvex with standard error a terminal (`script`), "
             "where the line is drawn once a copy has run for a second, against the same run "
             "with standard error redirected, where it never is; standard output goes to "
             f"/dev/null in both. {progress['runs']} pairs run in turn after a warm-up; the "
             "spread is that of the pairs' ratios.", "",
             "| Case | Redirected, median | At a terminal, median | Terminal / redirected, "
             "median | Spread of the ratios | Cost | Line drawn |", "|---|---|---|---|---|---|---|"]
    for row in progress["rows"]:
        ratios = row["ratios"]
        low, high = min(ratios), max(ratios)
        cost = "none within the spread" if low <= 1.0 <= high or high < 1.0 else \
            f"{(low - 1) * 100:.0f}% at least"
        lines.append(f"| {row['name']} | {row['redirected']:.3f} s | {row['terminal']:.3f} s | "
                     f"{row['ratio']:.2f} | {low:.2f} to {high:.2f} | {cost} | "
                     f"in {row['drawn']} of {len(ratios)} runs |")
    return lines


# The report's sections, in its order, each under the key of the figures it
# draws from; a run of some sections alone reports those.
SECTIONS = [("sets", render_sets), ("scaling", render_scaling), ("burst", render_burst),
            ("memory", render_memory), ("slow", render_slow), ("disks", render_disks),
            ("progress", render_progress)]
# What the report says of a section whose figures are not among the stored
# ones yet (figures of a run from before the section was measured).
UNMEASURED = {
    "disks": "Disks a user plugs in (exFAT, FAT32, NTFS, sshfs; `bench/run --only disks`): "
             "not measured yet by bench/run.",
    "progress": "What the progress line costs (`bench/run --only progress`): "
                "not measured yet by bench/run.",
}


def render(data, unmeasured=False):
    """The report of the sections in `data`; with `unmeasured`, a line for
    each section whose figures are not there."""
    lines = render_header(data)
    verdicts = render_targets(data)
    if verdicts:
        lines += [""] + verdicts
    for key, section in SECTIONS:
        if key in data:
            lines += [""] + section(data)
        elif unmeasured and key in UNMEASURED:
            lines += ["", UNMEASURED[key]]
    return "\n".join(lines)


def complete(data):
    """Whether the figures hold every section, as docs/benchmarks.md shows them."""
    return all(key in data for key, _ in SECTIONS)


BEGIN = "<!-- bench/run writes from here -->"
END = "<!-- bench/run writes up to here -->"


def draw(data):
    """docs/benchmarks.md's figures between its markers, and the plots."""
    path = os.path.join(ROOT, "docs", "benchmarks.md")
    text = open(path).read() if os.path.exists(path) else f"# Benchmarks\n\n{BEGIN}\n{END}\n"
    if BEGIN not in text:
        text += f"\n{BEGIN}\n{END}\n"
    head, rest = text.split(BEGIN, 1)
    tail = rest.split(END, 1)[1] if END in rest else ""
    plots = "\n\n![time per file](benchmarks.png)"
    if "rows" in data["slow"]:
        plots += "\n\n![card reader to USB disk](benchmarks-slow.png)"
    with open(path, "w") as out:
        out.write(f"{head}{BEGIN}\n{render(data, unmeasured=True)}{plots}\n{END}{tail}")
    plot_fast(data, os.path.join(ROOT, "docs", "benchmarks.png"))
    if "rows" in data["slow"]:
        plot_slow(data, os.path.join(ROOT, "docs", "benchmarks-slow.png"))


def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def plot_fast(data, path):
    table = os.path.join(tempfile.gettempdir(), "tolvex-benchmarks.dat")
    names = present(NAMES, data["sets"][0]["results"])
    with open(table, "w") as out:
        out.write("# bytes per file, then seconds per file: " + " ".join(names) + "\n")
        for row in data["sets"]:
            out.write(f"{row['size']} " + " ".join(
                str(row["results"][name]["median"] / row["files"]) for name in names) + "\n")
    lines = ", \\\n     ".join(
        f'"{table}" using 1:{column + 2} with linespoints lw 2 pt {5 + 2 * column} '
        f'title "{TITLES[name]}"' for column, name in enumerate(names))
    gnuplot(f"""
set terminal pngcairo size 900,560 font ",11"
set output "{path}"
set title "Time per file against file size (medians, log-log)"
set xlabel "file size (bytes)"
set ylabel "wall time per file (seconds)"
set logscale xy
set format x "10^{{%L}}"
set format y "10^{{%L}}"
set grid
set key top left
plot {lines}
""")
    os.remove(table)


def plot_slow(data, path):
    rows = [row for row in data["slow"]["rows"] if row["iops"] == 0]
    table = os.path.join(tempfile.gettempdir(), "tolvex-benchmarks-slow.dat")
    tools = present(SLOW_TOOLS, rows[0]["times"])
    columns = ["limit"] + tools
    with open(table, "w") as out:
        out.write("# bytes per file, then seconds: " + " ".join(columns) + "\n")
        for row in rows:
            out.write(f"{row['size']} " + " ".join(str(row["times"][name]) for name in columns)
                      + "\n")
    titles = {"limit": "the limit: the slower disk's own time"}
    titles.update({name: TITLES[name] for name in tools})
    lines = ", \\\n     ".join(
        f'"{table}" using 1:{column + 2} with linespoints lw {4 if name == "limit" else 2} '
        f'{"dt 2 " if name == "limit" else ""}pt {5 + 2 * column} title "{titles[name]}"'
        for column, name in enumerate(columns))
    gnuplot(f"""
set terminal pngcairo size 900,560 font ",11"
set output "{path}"
set title "Card reader ({CARD_READ / MB:.0f} MB/s) to USB disk ({USB_WRITE / MB:.0f} MB/s): time against file size"
set xlabel "file size (bytes), sets of 120 to 240 MB"
set ylabel "wall time (seconds, medians)"
set logscale x
set format x "10^{{%L}}"
set yrange [0:*]
set grid
set key top left
plot {lines}
""")
    os.remove(table)


if __name__ == "__main__":
    if len(sys.argv) != 1:
        sys.exit("bench/report.py takes no arguments: it redraws from " + DATA)
    draw(json.load(open(DATA)))
