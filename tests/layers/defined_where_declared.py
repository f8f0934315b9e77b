#!/usr/bin/env python3
"""Every function a layer's headers declare is defined in that layer's archives.

The alone links catch an archive that calls upwards; this catches the other
half, a function declared low and defined higher up (a member of a library
type written in the analysis, a hook of the base that the instrument
provides), which links as long as nothing below calls it. clang lists the
declarations of the layer's headers, compiled in the layer's include root,
with their linkage names; nm lists what the archives define.

usage: defined_where_declared.py --clang CLANG --nm NM --source DIR --binary DIR
                                 LAYER:ARCHIVE[,ARCHIVE...][:HEADER,...] ...
Without headers, a layer's are every .h under its folder.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FUNCTIONS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
             "CXXConversionDecl"}
# Code generated from a template has no one place that defines it.
TEMPLATES = {"ClassTemplateDecl", "FunctionTemplateDecl", "ClassTemplateSpecializationDecl",
             "ClassTemplatePartialSpecializationDecl", "TypeAliasTemplateDecl", "FriendDecl"}
NAMESPACES = ["quorlix", "mpc", "qxlv2"]


def declarations(clang, unit, includes, directory):
    """(file, linkage name, has a body) for each function the unit declares."""
    found = []
    for namespace in NAMESPACES:
        dump = subprocess.run(
            [clang, "-std=c++20", "-fsyntax-only", *includes, "-Xclang", "-ast-dump=json",
             "-Xclang", f"-ast-dump-filter={namespace}", unit],
            capture_output=True, text=True, cwd=directory)
        if dump.returncode != 0:
            sys.exit(f"{clang} cannot compile the headers:\n{dump.stderr}")
        dump = dump.stdout
        decoder = json.JSONDecoder()
        position = 0
        # clang names a location's file only when it differs from the last
        # one it printed, so the walk follows the output's order.
        state = {"file": None}
        while True:
            while position < len(dump) and dump[position].isspace():
                position += 1
            if position >= len(dump):
                break
            node, position = decoder.raw_decode(dump, position)
            walk(node, state, found)
    return found


def note_files(location, state):
    if not isinstance(location, dict):
        return
    for key in ("spellingLoc", "expansionLoc", "begin", "end"):
        note_files(location.get(key), state)
    if "file" in location:
        state["file"] = location["file"]


def walk(node, state, found):
    if isinstance(node, list):
        for item in node:
            walk(item, state, found)
        return
    if not isinstance(node, dict):
        return
    location = node.get("loc", {})
    note_files(location, state)
    file = state["file"]
    if isinstance(location, dict) and "expansionLoc" in location:
        file = location["expansionLoc"].get("file", file)
    note_files(node.get("range"), state)
    kind = node.get("kind")
    if kind in TEMPLATES:
        skip = {"file": state["file"]}
        walk(node.get("inner", []), skip, [])
        state["file"] = skip["file"]
        return
    if kind in FUNCTIONS and "mangledName" in node:
        body = any(child.get("kind") == "CompoundStmt" for child in node.get("inner", []))
        inline = any(node.get(key) for key in ("inline", "isImplicit", "explicitlyDefaulted",
                                               "explicitlyDeleted", "pure", "constexpr"))
        found.append((file, node["mangledName"], body or inline))
    walk(node.get("inner", []), state, found)


def defined(nm, archives):
    names = set()
    for archive in archives:
        out = subprocess.run([nm, "--defined-only", "-P", archive], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            fields = line.split()
            if len(fields) >= 2 and not fields[0].endswith(":"):
                names.add(fields[0])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("layers", nargs="+")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    args.binary = os.path.realpath(args.binary)

    layers = []
    for layer_arg in args.layers:
        parts = layer_arg.split(":")
        name, archives = parts[0], [a for a in parts[1].split(",") if a]
        if len(parts) > 2:
            headers = [os.path.realpath(h) for h in parts[2].split(",")]
        else:
            headers = sorted(
                os.path.join(folder, f)
                for folder, _, files in os.walk(os.path.join(source, name))
                for f in files if f.endswith(".h"))
        layers.append((name, archives, headers))

    failures = []

    def check(layer):
        name, archives, headers = layer
        includes = ["-I", os.path.join(args.binary, "layers", name)]
        lv2 = os.path.join(args.binary, "lv2-headers")
        if os.path.isdir(lv2):
            includes += ["-isystem", lv2]
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", dir=args.binary) as unit:
            for header in headers:
                spelled = os.path.relpath(header, source)
                if not spelled.startswith(name + os.sep):
                    spelled = header
                unit.write(f'#include "{spelled}"\n')
            unit.flush()
            found = declarations(args.clang, unit.name, includes, args.binary)
        mine = set(headers)
        bodies = {mangled for _, mangled, has_body in found if has_body}
        have = defined(args.nm, archives)
        missing = set()
        for file, mangled, has_body in found:
            path = os.path.realpath(os.path.join(args.binary, file)) if file else ""
            if has_body or mangled in bodies or path not in mine or mangled in have:
                continue
            missing.add((os.path.relpath(path, source), mangled))
        return name, archives, sorted(missing)

    with ThreadPoolExecutor(max_workers=4) as pool:
        for name, archives, missing in pool.map(check, layers):
            for file, mangled in missing:
                shown = subprocess.run(["c++filt", mangled], capture_output=True,
                                       text=True).stdout.strip() or mangled
                failures.append(f"{file} declares {shown}, which "
                                f"{', '.join(os.path.basename(a) for a in archives)} "
                                f"does not define: define it in {name}/ or declare it "
                                "where it is defined")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"every function declared in {', '.join(l[0] for l in layers)} is defined there")
    return 0


if __name__ == "__main__":
    sys.exit(main())
