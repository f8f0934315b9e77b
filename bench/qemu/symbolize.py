#!/usr/bin/env python3
"""Puts instruction profiles back on functions, and takes one from another.

usage: symbolize.py [--top N] [--per N] --nm NM PROFILE LOG [PROFILE LOG]
       symbolize.py [--top N] [--per N] --callgrind FILE [FILE]

With --nm, PROFILE is the main thread's block profile from insn_count.c
(profile=FILE: "block <hex address> insns <n> execs <count>" lines) and LOG
the harness's stderr with its file mappings ("map ..." lines, written when
QX_PRINT_MAPS is set); NM is the target's nm. With --callgrind, FILE is the
main thread's callgrind output. A second run is subtracted function by
function, so set-up common to both cancels. --per divides the counts (say,
by the voice-frames the difference rendered).
"""
import bisect
import collections
import re
import subprocess
import sys


def read_maps(log):
    images = {}  # path -> (lowest start, highest end)
    with open(log, errors="replace") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 7 or fields[0] != "map":
                continue
            start, end = (int(x, 16) for x in fields[1].split("-"))
            low, high = images.get(fields[6], (start, end))
            images[fields[6]] = (min(low, start), max(high, end))
    return sorted((low, high, path) for path, (low, high) in images.items())


def read_symbols(nm, path):
    try:
        text = subprocess.run([nm, "-n", "-C", "--defined-only", path], check=True,
                              capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return [], []
    addresses, names = [], []
    for line in text.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3 or parts[1] not in "tTwW" or parts[2].startswith("$"):
            continue
        addresses.append(int(parts[0], 16) & ~1)  # Thumb functions have bit 0 set
        names.append(parts[2])
    return addresses, names


def qemu_costs(profile, log, nm):
    images = read_maps(log)
    starts = [low for low, _, _ in images]
    symbols = {}
    costs = collections.Counter()
    with open(profile) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 6 or fields[0] != "block":
                continue
            vaddr, count = int(fields[1], 16), int(fields[3]) * int(fields[5])
            i = bisect.bisect_right(starts, vaddr) - 1
            if i < 0 or vaddr >= images[i][1]:
                costs["[no file]"] += count
                continue
            low, _, path = images[i]
            short = path.rsplit("/", 1)[-1]
            if path not in symbols:
                symbols[path] = read_symbols(nm, path)
            addresses, names = symbols[path]
            j = bisect.bisect_right(addresses, vaddr - low) - 1
            costs[f"{short}: {names[j]}" if j >= 0 else f"[{short}]"] += count
    return costs


LINE = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+[^:]*:(.*?)(?:\s+\[([^\]]*)\])?\s*$")


def callgrind_costs(path):
    text = subprocess.run(["callgrind_annotate", "--threshold=100", path], check=True,
                          capture_output=True, text=True).stdout
    costs = collections.Counter()
    for line in text.splitlines():
        m = LINE.match(line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        image = (m.group(3) or "?").rsplit("/", 1)[-1]
        costs[f"{image}: {m.group(2)}"] += int(m.group(1).replace(",", ""))
    return costs


def main():
    args = sys.argv[1:]
    options = {"--top": "25", "--per": "1", "--nm": None}
    callgrind = False
    rest = []
    while args:
        a = args.pop(0)
        if a in options:
            options[a] = args.pop(0)
        elif a == "--callgrind":
            callgrind = True
        else:
            rest.append(a)
    if callgrind:
        runs = [callgrind_costs(path) for path in rest]
    else:
        runs = [qemu_costs(rest[i], rest[i + 1], options["--nm"]) for i in range(0, len(rest), 2)]
    costs = runs[0]
    if len(runs) > 1:
        costs = collections.Counter(costs)
        costs.subtract(runs[1])
    per = float(options["--per"])

    def show(count):  # whole runs in millions, shares of a run as they are
        return f"{count / 1e6:12.3f} M" if per == 1 else f"{count / per:14.4f}"

    total = sum(costs.values())
    print(f"{show(total).strip()} instructions in all (main thread)")
    ranked = sorted(costs.items(), key=lambda item: -abs(item[1]))
    for name, count in ranked[: int(options["--top"])]:
        print(f"{show(count)} {100.0 * count / (total or 1):7.2f} %  {name[:160]}")


if __name__ == "__main__":
    main()
