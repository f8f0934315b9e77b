#!/usr/bin/env python3
"""Checks on the files of an Ardour render (scripts/ardour-check.sh).

  analyse.py sound FIRST UNTIL WAV...      silent before FIRST s, sound in [FIRST, UNTIL)
  analyse.py onset WAV NOTE REF [MS]       the onset after NOTE s in WAV matches REF's onset
                                           within MS milliseconds (default 3)
  analyse.py params PARAMS.txt DESCRIPTOR  the parameter names Ardour lists are the descriptor's
  analyse.py controls RANGES.txt DESCRIPTOR  the LV2 controls' ranges and enumerations Ardour
                                           shows are the descriptor's

Exits 0 when the check holds; otherwise prints why and exits 1. WAV files are
read by this script's own RIFF reader (PCM 16/24/32-bit, 32/64-bit float).
"""
import json
import struct
import sys


def read_wav(path):
    """Returns (rate, channels as lists of floats)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path} has no fmt or data chunk")
    tag, channels, rate, bits = fmt
    width = bits // 8
    count = len(samples) // width
    if tag == 3 and bits == 32:
        values = struct.unpack_from(f"<{count}f", samples)
    elif tag == 3 and bits == 64:
        values = struct.unpack_from(f"<{count}d", samples)
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack_from(f"<{count}h", samples)]
    elif tag == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack_from(f"<{count}i", samples)]
    elif tag == 1 and bits == 24:
        values = []
        for i in range(count):
            b = samples[3 * i:3 * i + 3]
            v = b[0] | (b[1] << 8) | (b[2] << 16)
            values.append((v - (1 << 24) if v & 0x800000 else v) / 8388608.0)
    else:
        raise ValueError(f"{path}: unsupported WAV format {tag}/{bits} bits")
    return rate, [list(values[c::channels]) for c in range(channels)]


def peak(channel, a, b):
    part = channel[max(a, 0):max(b, 0)]
    return max((abs(v) for v in part), default=0.0)


def onset(channel, start, rate):
    """First frame from `start` reaching a tenth of the next 0.3 s's peak."""
    end = start + int(0.3 * rate)
    top = peak(channel, start, end)
    if top <= 0.0:
        return None
    for i in range(max(start, 0), min(end, len(channel))):
        if abs(channel[i]) >= 0.1 * top:
            return i
    return None


def check_sound(first, until, paths):
    loudest = 0.0
    for path in paths:
        rate, channels = read_wav(path)
        a, b = int(first * rate), int(until * rate)
        for c in channels:
            before = peak(c, 0, a)
            if before > 1e-6:
                return f"{path}: not silent before the first note (peak {before:.3g})"
            loudest = max(loudest, peak(c, a, b))
    if loudest < 0.01:
        return f"silent where the notes play (peak {loudest:.3g})"
    print(f"silent before {first} s, peak {loudest:.3f} while the notes play")
    return None


def check_onset(path, note, ref, tolerance_ms):
    rate, channels = read_wav(path)
    ref_rate, ref_channels = read_wav(ref)
    got = onset(channels[0], int(note * rate) - int(0.05 * rate), rate)
    want = onset(ref_channels[0], 0, ref_rate)
    if got is None or want is None:
        return "no onset found"
    got_s = got / rate - note
    want_s = want / ref_rate
    diff_ms = abs(got_s - want_s) * 1000.0
    print(f"onset {got_s * 1000:.2f} ms after the note, slice onset {want_s * 1000:.2f} ms: {diff_ms:.2f} ms apart")
    return None if diff_ms <= tolerance_ms else f"onsets {diff_ms:.2f} ms apart (limit {tolerance_ms} ms)"


def check_params(params_path, descriptor_path):
    with open(params_path, encoding="utf-8") as f:
        listed = [line.rstrip("\n").split(" ", 1) for line in f if line.strip()]
    with open(descriptor_path, encoding="utf-8") as f:
        ours = [p["name"][:31] for p in json.load(f)["params"]]
    names = [entry[1] if len(entry) > 1 else "" for entry in listed]
    if names != ours:
        return f"Ardour lists {len(names)} parameters {names}, ours are {len(ours)} {ours}"
    print(f"Ardour lists our {len(ours)} parameters by their names")
    return None


def check_controls(ranges_path, descriptor_path):
    with open(ranges_path, encoding="utf-8") as f:
        rows = [line.split() for line in f if line.strip()]
    with open(descriptor_path, encoding="utf-8") as f:
        ours = json.load(f)["params"]
    if len(rows) != len(ours):
        return f"Ardour shows {len(rows)} controls, ours are {len(ours)}"
    for row, p in zip(rows, ours):
        lower, upper = float(row[1]), float(row[2])
        enumeration, toggled, integer = (v == "true" for v in row[3:6])
        want = (float(p["min"]), float(p["max"]), p["kind"] == "choice", p["kind"] == "bool",
                p["kind"] in ("int", "choice"))
        got = (lower, upper, enumeration, toggled, integer)
        if any(abs(a - b) > 1e-4 * (1 + abs(b)) for a, b in zip(got[:2], want[:2])) or got[2:] != want[2:]:
            return f"control {p['id']}: Ardour shows (lower, upper, enum, toggled, integer) {got}, ours are {want}"
    enums = sum(1 for p in ours if p["kind"] == "choice")
    print(f"Ardour shows our {len(ours)} controls with their ranges, {enums} of them enumerations")
    return None


def main(argv):
    if len(argv) >= 4 and argv[1] == "sound":
        problem = check_sound(float(argv[2]), float(argv[3]), argv[4:])
    elif len(argv) in (5, 6) and argv[1] == "onset":
        problem = check_onset(argv[2], float(argv[3]), argv[4], float(argv[5]) if len(argv) == 6 else 3.0)
    elif len(argv) == 4 and argv[1] == "params":
        problem = check_params(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "controls":
        problem = check_controls(argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    if problem:
        print(f"analyse: {problem}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
