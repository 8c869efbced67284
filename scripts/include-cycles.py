#!/usr/bin/env python3
"""Fails when the native folders include each other in a cycle.

Each folder under apps/desktop/native/src is a node (platform/linux and platform/fake count as their
own); a quoted include of a file in another folder is an edge. Prints every cycle found as one
strongly connected group, or "no folder-level include cycles". An include through "../" is
refused too: it would step around the include roots that hold each library to its layer.
"""
import os
import re
import sys

from folder_cycles import cycles, print_cycles

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "desktop", "native", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder(path):
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 2 and parts[1] in ("linux", "fake"):
        return "platform/" + parts[1]
    return parts[0]


def graph(root, climbing):
    edges = {}
    for directory, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(directory, name)
            source = folder(os.path.relpath(full, root))
            edges.setdefault(source, {})
            with open(full, encoding="utf-8") as f:
                for target_path in INCLUDE.findall(f.read()):
                    if target_path.startswith("../"):
                        climbing.append(os.path.relpath(full, root) + " -> " + target_path)
                        continue
                    target = folder(target_path)
                    if target != source:
                        edges[source].setdefault(target, []).append(
                            os.path.relpath(full, root) + " -> " + target_path)
    return edges


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    climbing = []
    edges = graph(root, climbing)
    groups = cycles(edges)
    for line in climbing:
        print("include climbs out of the include root: " + line)
    if not groups and not climbing:
        print("no folder-level include cycles")
        return 0
    print_cycles(groups, edges, "include")
    return 1


if __name__ == "__main__":
    sys.exit(main())
