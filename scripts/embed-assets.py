#!/usr/bin/env python3
"""Packs the built pages into the executable: every file compressed with Brotli into one blob, and
a C++ table that finds a file by its exact path ("/main.html") in constant time through an
open-addressed hash index. Prints the raw and the compressed size."""
import os
import sys

import brotli

MIME = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".mjs": "text/javascript",
    ".css": "text/css",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".woff2": "font/woff2",
    ".json": "application/json",
    ".ico": "image/x-icon",
}

FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def fnv1a(text: str) -> int:
    h = FNV_OFFSET
    for b in text.encode("utf-8"):
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def cstr(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main() -> None:
    dist, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    files = []
    for root, _, names in os.walk(dist):
        for name in names:
            path = os.path.join(root, name)
            files.append(("/" + os.path.relpath(path, dist).replace(os.sep, "/"), path))
    files.sort()
    entries = []
    blob = bytearray()
    raw_total = 0
    for key, path in files:
        data = open(path, "rb").read()
        # Every file is compressed, also those that gain nothing: one way to read them all.
        packed = brotli.compress(data, quality=11)
        ext = os.path.splitext(key)[1].lower()
        entries.append((key, MIME.get(ext, "application/octet-stream"), len(blob), len(packed),
                        len(data)))
        blob += packed
        raw_total += len(data)

    slots = 1
    while slots < 2 * max(1, len(entries)):
        slots *= 2
    index = [-1] * slots
    for i, (key, *_rest) in enumerate(entries):
        s = fnv1a(key) & (slots - 1)
        while index[s] != -1:
            s = (s + 1) & (slots - 1)
        index[s] = i

    with open(os.path.join(out, "assets.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(out, "assets.S"), "w") as f:
        f.write("  .section .rodata\n  .global tarno_assets_blob\n  .hidden tarno_assets_blob\n")
        f.write('tarno_assets_blob:\n  .incbin "%s"\n' % os.path.join(out, "assets.bin"))
        f.write('  .section .note.GNU-stack,"",@progbits\n')
    rows = ",\n".join("  {%s, %s, %d, %d, %d}" % (cstr(k), cstr(m), o, p, s)
                      for k, m, o, p, s in entries)
    slot_rows = ", ".join(str(i) for i in index)
    with open(os.path.join(out, "asset_table.cpp"), "w") as f:
        f.write(
            "// Generated from the built pages; do not edit.\n"
            '#include "shell/asset_table.h"\n\n'
            'extern "C" const unsigned char tarno_assets_blob[];\n\n'
            "namespace tarno::shell {\n"
            "namespace {\n"
            "const AssetEntry kEntries[] = {\n%s\n};\n"
            "const std::int32_t kSlots[] = {%s};\n"
            "}  // namespace\n\n"
            "std::span<const AssetEntry> asset_entries() { return kEntries; }\n"
            "std::span<const std::int32_t> asset_slots() { return kSlots; }\n"
            "const unsigned char* asset_blob() { return tarno_assets_blob; }\n"
            "std::size_t asset_raw_size() { return %d; }\n"
            "}  // namespace tarno::shell\n" % (rows, slot_rows, raw_total)
        )
    print(f"embedded pages: {len(entries)} files, {raw_total} bytes, {len(blob)} bytes compressed")


if __name__ == "__main__":
    main()
