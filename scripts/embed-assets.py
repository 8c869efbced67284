#!/usr/bin/env python3
"""Packs the built pages into one zlib-compressed blob and a C++ table that indexes it."""
import mimetypes
import os
import sys
import zlib

MIME = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".woff2": "font/woff2",
    ".wasm": "application/wasm",
    ".txt": "text/plain; charset=utf-8",
}


def cstr(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main() -> None:
    dist, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    entries = []
    blob = bytearray()
    for root, _, files in os.walk(dist):
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, dist).replace(os.sep, "/")
            data = open(path, "rb").read()
            packed = zlib.compress(data, 9)
            ext = os.path.splitext(name)[1].lower()
            mime = MIME.get(ext) or mimetypes.guess_type(name)[0] or "application/octet-stream"
            entries.append((rel, mime, len(blob), len(packed), len(data)))
            blob += packed
    entries.sort()
    with open(os.path.join(out, "assets.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(out, "assets.S"), "w") as f:
        f.write('  .section .rodata\n  .global tarno_assets_blob\n  .hidden tarno_assets_blob\n')
        f.write('tarno_assets_blob:\n  .incbin "%s"\n' % os.path.join(out, "assets.bin"))
        f.write('  .section .note.GNU-stack,"",@progbits\n')
    rows = ",\n".join(
        "  {%s, %s, %d, %d, %d}" % (cstr(r), cstr(m), o, p, s) for r, m, o, p, s in entries
    )
    with open(os.path.join(out, "asset_table.cpp"), "w") as f:
        f.write(
            "// Generated from the built pages; do not edit.\n"
            '#include "shell/asset_table.h"\n\n'
            'extern "C" const unsigned char tarno_assets_blob[];\n\n'
            "namespace tarno::shell {\n"
            "namespace {\nconst AssetEntry kEntries[] = {\n%s\n};\n}  // namespace\n\n"
            "std::span<const AssetEntry> asset_entries() { return kEntries; }\n"
            "const unsigned char* asset_blob() { return tarno_assets_blob; }\n"
            "}  // namespace tarno::shell\n" % rows
        )


if __name__ == "__main__":
    main()
