#!/usr/bin/env python3
"""Fails when the pages' folders import each other in a cycle.

Each folder directly under apps/desktop/src is a node (the entry files at its top count as one,
"entries"); a relative import of a module in another folder is an edge. Prints every cycle found
as one strongly connected group with a few of its imports, or "no folder-level import cycles".
Tests, benchmarks, the testing/ helpers beside them and the test/ folder are left out: a test
composes what it tests the way an entry does, so it may reach any folder.
"""
import os
import re
import sys

from folder_cycles import cycles, print_cycles

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "desktop", "src")
# Static imports and re-exports, side-effect imports, dynamic import() and vi.mock() paths.
IMPORT = re.compile(
    r"""(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*)["'](\.{1,2}/[^"']*)["']""")


def is_test(relpath):
    parts = relpath.split("/")
    name = parts[-1]
    return (".test." in name or ".bench." in name or parts[0] == "test"
            or "testing" in parts[:-1])


def folder(relpath):
    parts = relpath.split("/")
    return parts[0] if len(parts) > 1 else "entries"


def graph(root):
    edges = {}
    for directory, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".ts", ".tsx")):
                continue
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, root)
            if is_test(rel):
                continue
            source = folder(rel)
            edges.setdefault(source, {})
            with open(full, encoding="utf-8") as f:
                text = f.read()
            for spec in IMPORT.findall(text):
                target_full = os.path.normpath(os.path.join(directory, spec))
                if os.path.isdir(target_full):
                    target_full = os.path.join(target_full, "index")
                target_rel = os.path.relpath(target_full, root)
                if target_rel.startswith(".."):
                    continue  # outside the pages (packages, tests): not a folder of ours
                target = folder(target_rel)
                if target != source:
                    edges[source].setdefault(target, []).append(rel + " -> " + spec)
    return edges


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    edges = graph(root)
    groups = cycles(edges)
    if not groups:
        print("no folder-level import cycles")
        return 0
    print_cycles(groups, edges, "import")
    return 1


if __name__ == "__main__":
    sys.exit(main())
