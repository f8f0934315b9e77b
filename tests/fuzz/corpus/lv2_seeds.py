#!/usr/bin/env python3
"""Writes the seed inputs of the LV2 fuzz targets (lv2_run_fuzz, lv2_state_fuzz)
into the folders beside this script. The atom type ids are those the targets'
URID map gives (tests/fuzz/lv2_fuzz_host.h, kUris order)."""
import os
import struct

SEQUENCE, MIDI, OBJECT, BLANK, POSITION, SET, GET, PROPERTY, VALUE, URID, PATH, FLOAT, \
    DOUBLE, INT, LONG, STRING, SPEED, BPM, BAR, BAR_BEAT, BEATS_PER_BAR, BEAT_UNIT, BEAT, \
    SAMPLE_FILE, SAMPLE_NAME, SAMPLE_PATH, CHUNK = range(1, 28)
HERE = os.path.dirname(os.path.abspath(__file__))


def pad(b):
    return b + b"\0" * (-len(b) % 8)


def atom(type_, body):
    return struct.pack("<II", len(body), type_) + body


def event(frame, type_, body, size=None):
    size = len(body) if size is None else size
    return pad(struct.pack("<qII", frame, size, type_) + body)


def prop(key, value_atom):
    return pad(struct.pack("<II", key, 0) + value_atom)


def obj(otype, props):
    return struct.pack("<II", 0, otype) + b"".join(props)


def f32(x):
    return atom(FLOAT, struct.pack("<f", x))


def f64(x):
    return atom(DOUBLE, struct.pack("<d", x))


def i64(x):
    return atom(LONG, struct.pack("<q", x))


def position(speed, bpm, bar, bar_beat, extra=()):
    return obj(POSITION, [prop(SPEED, speed), prop(BPM, bpm), prop(BAR, bar),
                          prop(BAR_BEAT, bar_beat)] + list(extra))


def block(frames, events, flags=0, controls=(), declared=0):
    body = struct.pack("<II", 0, 0) + b"".join(events)
    out = struct.pack("<HBB", frames, flags, len(controls))
    for port, kind, bits in controls:
        out += struct.pack("<BBI", port, kind, bits)
    return out + struct.pack("<IH", declared, len(body)) + body


def run_seed(*blocks):
    return bytes([len(blocks) - 1]) + b"".join(blocks)


def path_set(path):
    return obj(SET, [prop(PROPERTY, atom(URID, struct.pack("<I", SAMPLE_FILE))),
                     prop(VALUE, atom(PATH, path))])


RUN = {
    "notes_and_time": run_seed(
        block(256, [event(0, OBJECT, position(f32(1), f32(120), i64(2), f32(1.5))),
                    event(3, MIDI, bytes([0x90, 36, 110])), event(200, MIDI, bytes([0x80, 36, 0]))]),
        block(256, [event(10, MIDI, bytes([0x90, 40, 90]))])),
    "sample_path_and_get": run_seed(
        block(128, [event(0, OBJECT, path_set(b"/nonexistent/x.wav\0")), event(0, OBJECT, obj(GET, []))]),
        block(128, [event(0, BLANK, path_set(b""))])),
    "odd_time_values": run_seed(
        block(512, [event(0, OBJECT, position(f64(1e308), f64(float("inf")), i64(1 << 62),
                                              f64(float("nan")),
                                              [prop(BEAT_UNIT, f32(1e-30)),
                                               prop(BEATS_PER_BAR, f64(1e300))])),
                    event(100, MIDI, bytes([0x90, 37, 100])),
                    event(300, OBJECT, position(f32(-4), f32(-1), i64(-5), f32(0)))])),
    "odd_midi": run_seed(
        block(64, [event(0, MIDI, bytes([0x90])), event(1, MIDI, bytes([0x90, 36, 100, 1, 2])),
                   event(2, MIDI, bytes([36, 100])), event(3, MIDI, bytes([0xF0, 1, 2, 0xF7])),
                   event(4, MIDI, bytes([0x90, 0xC0, 100])), event(-7, MIDI, bytes([0x90, 38, 1])),
                   event(1 << 40, MIDI, bytes([0xB0, 123, 0]))])),
    "truncated_objects": run_seed(
        block(128, [event(0, OBJECT, struct.pack("<I", POSITION)),
                    event(1, OBJECT, obj(POSITION, [struct.pack("<II", SPEED, 0) +
                                                    struct.pack("<II", 4000, FLOAT)])),
                    event(2, MIDI, bytes([0x90, 36, 100]), size=60000)], flags=2, declared=4000),
        # The last event's object claims more than the sequence holds.
        block(128, [event(0, MIDI, bytes([0x90, 36, 100])),
                    event(5, OBJECT, obj(POSITION, []), size=64)]),
        block(64, [event(0, OBJECT, obj(SET, [prop(PROPERTY, atom(URID, b""))]), size=40)])),
    "odd_controls": run_seed(
        block(1024, [event(0, MIDI, bytes([0x90, 36, 127]))], flags=16,
              controls=[(0, 0, 0), (1, 1, 0), (2, 2, 0), (3, 3, 0), (4, 4, 0), (20, 7, 0),
                        (12, 9, 0x7fc00001)]),
        block(0, [], flags=4, declared=0x00f00000), block(1, [], flags=1)),
}


def record(key, type_index, value):
    return struct.pack("<BBH", key, type_index, len(value)) + value


F, S, P, I, D = 0, 1, 2, 3, 4
STATE = {
    "good": bytes([5]) + b"".join(record(k, F, struct.pack("<f", 0.5)) for k in range(5))
    + record(25, S, b"Demo Loop\0"),
    "path_mapped": bytes([5]) + record(26, P, b"/nonexistent/x.wav\0") + record(0, F, struct.pack("<f", 1)),
    "path_map_null": bytes([3]) + record(26, P, b"relative.wav\0"),
    "damaged": bytes([0]) + record(1, F, struct.pack("<f", float("nan"))) + record(2, I, b"\1\2\3")
    + record(25, S, b"unterminated"),
    "empty_and_huge_names": bytes([1]) + record(25, S, b"") + record(26, P, b"x" * 5000 + b"\0"),
    "nothing_known": bytes([0]) + record(27, F, struct.pack("<f", 1)),
}

for folder, seeds in (("lv2_run_fuzz", RUN), ("lv2_state_fuzz", STATE)):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(HERE, folder, name), "wb") as f:
            f.write(data)
