#!/usr/bin/python3
"""Checks that every folder under src/ includes only from the folders its
CMake target links (directly or through them), so that includes point down
the floors and no folder loop can come back unseen."""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
SRC = ROOT / "src"

# Folder (relative to src/) of each of our library targets, and its deps.
folders, deps = {}, {}
for cm in SRC.rglob("CMakeLists.txt"):
    for name, rest in re.findall(r"ag_module\((\w+)(?:\s+DEPS([^)]*))?\)", cm.read_text()):
        folder = str(cm.parent.relative_to(SRC))
        folders["ag_" + name] = folder
        deps[folder] = {d for d in (rest or "").split() if d.startswith("ag_")}


def reachable(folder):
    seen, todo = set(), list(deps[folder])
    while todo:
        target = todo.pop()
        if target in seen or target not in folders:
            continue
        seen.add(target)
        todo.extend(deps[folders[target]])
    return {folders[t] for t in seen}


def owner(path):
    best = None
    for f in deps:
        if (path + "/").startswith(f + "/") and (best is None or len(f) > len(best)):
            best = f
    return best


bad = []
for folder in deps:
    if folder in reachable(folder):
        bad.append(f"{folder} links itself through its dependencies: a loop between floors")
    allowed = reachable(folder) | {folder}
    for f in sorted((SRC / folder).glob("*.[hc]*")):
        for inc in re.findall(r'#include "([^"]+)"', f.read_text()):
            other = owner(str(pathlib.PurePath(inc).parent))
            if other is not None and other not in allowed:
                bad.append(f"{f.relative_to(ROOT)} includes {inc}, but {folder} does not link {other}")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
