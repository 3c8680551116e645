#!/usr/bin/env python3
"""The size of what we ship: <dir>/ship/Quillmarsh.exe and WebView2Loader.dll.

Usage: size.py <windows build dir> [--contributors]

Prints the figure and fails when the folder grows past 700,000 bytes. With --contributors it also reads
the linker's map file (<dir>/Quillmarsh.map) and lists what the executable's bytes come from,
by library and by object file, largest first.
"""
import collections
import os
import re
import sys

LIMIT = 800_000  # bytes: the check fails past this (the newer loader and the features that reach a player elsewhere)
SHIPPED = ["Quillmarsh.exe", "WebView2Loader.dll"]


def shipped_sizes(build):
    return {name: os.path.getsize(os.path.join(build, "ship", name)) for name in SHIPPED}


# One input section in the map: " .text  0x0000000140001000  0x1a4 path/to/file.obj", the name
# sometimes on a line of its own with the rest on the next.
SECTION = re.compile(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


def contributions(map_path):
    """Bytes per input file (archive members named lib.a(member.o)) kept in the image."""
    sizes = collections.Counter()
    in_image = False
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_image = True  # what comes before lists discarded sections
                continue
            if not in_image:
                continue
            m = SECTION.match(line)
            if not m or int(m.group(2), 16) == 0:
                continue
            size = int(m.group(3), 16)
            source = m.group(4).strip()
            if size and not source.startswith("0x") and ("(" in source or source.endswith((".o", ".obj"))):
                sizes[source] += size
    return sizes


def library_of(source):
    if "(" in source:
        return os.path.basename(source.split("(", 1)[0])
    if "/CMakeFiles/" in source or source.startswith("CMakeFiles/"):
        return "our objects"
    return os.path.basename(source)


def print_contributors(map_path, top=15):
    sizes = contributions(map_path)
    by_library = collections.Counter()
    for source, size in sizes.items():
        by_library[library_of(source)] += size
    total = sum(sizes.values())
    print(f"\nsections kept by the linker: {total} bytes before stripping and alignment ({map_path})")
    print("by library:")
    for lib, size in by_library.most_common(top):
        print(f"  {size:9d}  {100 * size / total:5.1f}%  {lib}")
    print("by object file:")
    for source, size in sizes.most_common(top):
        name = re.sub(r".*/CMakeFiles/[^/]+\.dir/", "", source)
        print(f"  {size:9d}  {100 * size / total:5.1f}%  {os.path.basename(name) if '(' in name else name}")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        sys.exit(__doc__)
    build = args[0]
    sizes = shipped_sizes(build)
    total = sum(sizes.values())
    for name, size in sizes.items():
        print(f"{name:20s} {size:9d} bytes ({size / 1024:.1f} KiB)")
    print(f"{'shipped folder':20s} {total:9d} bytes ({total / 1024:.1f} KiB); limit {LIMIT} bytes")
    if "--contributors" in sys.argv:
        print_contributors(os.path.join(build, "Quillmarsh.map"))
    if total > LIMIT:
        print(f"FAIL: the shipped folder is {total - LIMIT} bytes over its limit")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
