#!/usr/bin/env python3
"""Reads the built Quillmarsh.exe back and checks its header and resources.

Usage: check_exe.py <windows build dir>   (checks <dir>/ship/Quillmarsh.exe)

The expected version is the one the build was configured with (<dir>/gen/build_config.h), so the
check proves that the version block and the manifest take it from that one place.
"""
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib
from xml.parsers import expat

try:
    import pefile
except ImportError:
    # Debian's python3-pefile belongs to Debian's interpreter; another python3 may come first on PATH.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    sys.exit("check_exe: pefile is missing (Debian package python3-pefile; scripts/setup installs it)")

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
NEUTRAL, US_ENGLISH = 0x0000, 0x0409
ICON_SIZES = [256, 64, 48, 32, 16]  # image ids 1 to 5, largest first


# ---- header ----------------------------------------------------------------------------------

def check_header(pe):
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    dll = oh.DllCharacteristics
    want_dll = {"DYNAMIC_BASE": 0x0040, "HIGH_ENTROPY_VA": 0x0020, "NX_COMPAT": 0x0100,
                "TERMINAL_SERVER_AWARE": 0x8000}
    relocs = oh.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    return [
        *expect("machine", hex(fh.Machine), hex(0x8664)),
        *expect("optional header magic (PE32+)", hex(oh.Magic), hex(0x20B)),
        *expect("subsystem", oh.Subsystem, 2),
        *expect("OS version", (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion), (10, 0)),
        *expect("subsystem version", (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion), (10, 0)),
        *[f"DLL characteristics lack {name}" for name, bit in want_dll.items() if not dll & bit],
        *(["file characteristics lack LARGE_ADDRESS_AWARE"] if not fh.Characteristics & 0x0020 else []),
        # Address randomisation needs the relocations that the flag promises.
        *(["relocations are stripped"] if fh.Characteristics & 0x0001 or relocs.Size == 0 else []),
    ]


# ---- resources -------------------------------------------------------------------------------

def resource_table(pe):
    """{(type, id): {language: bytes}}; names instead of numbers are reported as they are."""
    table, problems = {}, []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for rtype in directory.entries if directory else []:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                if rtype.id is None or rid.id is None or lang.id is None:
                    problems.append(f"named resource {rtype.name}/{rid.name}/{lang.name}")
                    continue
                entry = lang.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                table.setdefault((rtype.id, rid.id), {})[lang.id] = data
    return table, problems


def check_resource_list(table):
    want = {(RT_ICON, i + 1): NEUTRAL for i in range(len(ICON_SIZES))}
    want.update({(RT_GROUP_ICON, 1): NEUTRAL, (RT_VERSION, 1): US_ENGLISH, (RT_MANIFEST, 1): US_ENGLISH})
    have = {key: sorted(langs) for key, langs in table.items()}
    return expect("resources (type, id): languages", dict(sorted(have.items())),
                  {key: [lang] for key, lang in sorted(want.items())})


def check_icon_group(table):
    group = table.get((RT_GROUP_ICON, 1), {}).get(NEUTRAL)
    if group is None:
        return ["icon group 1 is missing"]
    if len(group) < 6:
        return [f"icon group is {len(group)} bytes"]
    problems = expect("icon group header (reserved, type, count)", struct.unpack_from("<HHH", group),
                      (0, 1, len(ICON_SIZES)))
    problems += expect("icon group length", len(group), 6 + 14 * len(ICON_SIZES))
    for n, size in enumerate(ICON_SIZES):
        if len(group) < 6 + 14 * (n + 1):
            break
        image_id = n + 1
        image = table.get((RT_ICON, image_id), {}).get(NEUTRAL, b"")
        fields = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * n)
        problems += expect(f"icon group entry {n + 1} (width, height, colours, reserved, planes, bits, bytes, id)",
                           fields, (size % 256, size % 256, 0, 0, 1, 32, len(image), image_id))
    return problems


def png_chunks(data):
    """[(type, body)] of a PNG file, or a text saying what is wrong with its framing."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return "no PNG signature"
    chunks, pos = [], 8
    while pos < len(data):
        if pos + 12 > len(data):
            return "truncated chunk"
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            return f"truncated {kind!r} chunk"
        if struct.unpack(">I", crc)[0] != zlib.crc32(kind + body):
            return f"bad CRC in {kind!r} chunk"
        chunks.append((kind.decode("latin-1"), body))
        pos += 12 + length
    return chunks


def check_png(name, data, size):
    chunks = png_chunks(data)
    if isinstance(chunks, str):
        return [f"{name}: {chunks}"]
    problems = expect(f"{name} chunks", [kind for kind, _ in chunks], ["IHDR", "IDAT", "IEND"])
    if problems:
        return problems
    ihdr = struct.unpack(">IIBBBBB", chunks[0][1])
    problems = expect(f"{name} IHDR (width, height, depth, colour type, compression, filter, interlace)",
                      ihdr, (size, size, 8, 2, 0, 0, 0))
    # A complete image: the pixel data inflates to exactly one filter byte and one RGB row per line.
    try:
        pixels = zlib.decompress(chunks[1][1])
    except zlib.error as err:
        return problems + [f"{name}: image data does not inflate ({err})"]
    problems += expect(f"{name} inflated size", len(pixels), size * (1 + 3 * size))
    if any(pixels[row * (1 + 3 * size)] > 4 for row in range(min(size, len(pixels) // (1 + 3 * size)))):
        problems.append(f"{name}: unknown row filter")
    return problems


def check_icon_images(table):
    problems = []
    for n, size in enumerate(ICON_SIZES):
        image = table.get((RT_ICON, n + 1), {}).get(NEUTRAL)
        if image is None:
            problems.append(f"icon image {n + 1} is missing")
            continue
        problems += check_png(f"icon image {n + 1} ({size}x{size})", image, size)
        # The program file must carry the committed images, not stale ones.
        source = os.path.join(ROOT, "resources", f"icon-{size}.png")
        if image != read(source):
            problems.append(f"icon image {n + 1} differs from resources/icon-{size}.png")
    boot = read(os.path.join(ROOT, "resources", "boot.png"))
    problems += check_png("resources/boot.png", boot, 256)
    if boot != table.get((RT_ICON, 1), {}).get(NEUTRAL):
        problems.append("resources/boot.png is not the 256-pixel icon image")
    return problems


# ---- version block ---------------------------------------------------------------------------

def version_nodes(data, pos=0):
    """Parses one version-block node at pos: (key, type, value bytes, children, end offset)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length  # text values count UTF-16 units
    value = data[value_start:value_start + value_bytes]
    children, child = [], align4(value_start + value_bytes)
    while child < end:
        node = version_nodes(data, child)
        children.append(node)
        child = align4(node[4])
    return key, kind, value, children, end


def align4(n):
    return (n + 3) & ~3


def check_version(table, version):
    data = table.get((RT_VERSION, 1), {}).get(US_ENGLISH)
    if data is None:
        return ["version block 1 is missing"]
    major, minor, patch = (int(p) for p in version.split("."))
    try:
        key, _, fixed, children, _ = version_nodes(data)
    except (struct.error, UnicodeDecodeError, IndexError) as err:
        return [f"version block does not parse ({err})"]
    ms, ls = major << 16 | minor, patch << 16
    problems = expect("version block key", key, "VS_VERSION_INFO")
    problems += expect("fixed part (signature, structure version, file MS/LS, product MS/LS, flags mask, "
                       "flags, OS, type, subtype, date MS/LS)",
                       [hex(v) for v in struct.unpack("<13I", fixed)] if len(fixed) == 52 else fixed.hex(),
                       [hex(v) for v in (0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0x00040004, 1, 0, 0, 0)])
    blocks = {child[0]: child for child in children}
    problems += expect("version block children", [child[0] for child in children], ["StringFileInfo", "VarFileInfo"])
    tables = blocks.get("StringFileInfo", (None,) * 4)[3] or []
    problems += expect("string tables", [t[0] for t in tables], ["040904b0"])
    strings = [(entry[0], entry[1], entry[2].decode("utf-16-le")) for t in tables[:1] for entry in t[3]]
    # Text values are stored with their terminating zero.
    problems += expect("string table (key, type, value)", strings, [
        ("CompanyName", 1, "Pelmar Games\0"), ("FileDescription", 1, "Quillmarsh\0"),
        ("FileVersion", 1, f"{version}\0"), ("OriginalFilename", 1, "Quillmarsh.exe\0"),
        ("ProductName", 1, "Quillmarsh\0"), ("ProductVersion", 1, f"{version}\0")])
    var = blocks.get("VarFileInfo", (None,) * 4)[3] or []
    problems += expect("translation", [(v[0], v[1], v[2].hex()) for v in var],
                       [("Translation", 0, struct.pack("<HH", 0x0409, 0x04B0).hex())])
    return problems


# ---- manifest --------------------------------------------------------------------------------

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def xml_declaration(data):
    found = {}
    parser = expat.ParserCreate()
    parser.XmlDeclHandler = lambda version, encoding, standalone: found.update(
        version=version, encoding=encoding and encoding.upper(), standalone=standalone)
    parser.Parse(data, True)
    return found


def check_manifest(table, version):
    data = table.get((RT_MANIFEST, 1), {}).get(US_ENGLISH)
    if data is None:
        return ["manifest 1 is missing"]
    try:
        root = ET.fromstring(data)
        declaration = xml_declaration(data)
    except (ET.ParseError, expat.ExpatError) as err:
        return [f"manifest is not well-formed XML ({err})"]
    problems = expect("manifest XML declaration", declaration, {"version": "1.0", "encoding": "UTF-8", "standalone": 1})
    problems += expect("manifest root", (root.tag, root.attrib), (f"{ASM_V1}assembly", {"manifestVersion": "1.0"}))

    def one(path, check, want):
        found = root.findall(path)
        name = "manifest " + re.sub(r"\{[^}]*\}", "", path)  # namespaces are in the path itself
        if len(found) != 1:
            problems.append(f"{name}: found {len(found)} times, want once")
        else:
            problems.extend(expect(name, check(found[0]), want))

    def attrs(path, want):
        one(path, lambda element: element.attrib, want)

    def text(path, want):
        one(path, lambda element: (element.text or "").strip(), want)

    attrs(f"{ASM_V1}assemblyIdentity", {"type": "win32", "name": "PelmarGames.Quillmarsh",
                                        "version": f"{version}.0", "processorArchitecture": "*"})
    text(f"{ASM_V1}description", "Quillmarsh")
    os_ids = [e.get("Id") for e in root.findall(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS")]
    problems += expect("manifest supported systems", os_ids, ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])
    settings = f"{ASM_V3}application/{ASM_V3}windowsSettings/"
    text(settings + f"{WS2005}dpiAware", "true")
    text(settings + f"{WS2016}dpiAwareness", "permonitorv2,system")
    text(settings + f"{WS2016}longPathAware", "true")
    attrs(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel",
          {"level": "asInvoker", "uiAccess": "false"})
    attrs(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity",
          {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
           "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})
    return problems


# ---- driver ----------------------------------------------------------------------------------

# ---- taskbar ID ------------------------------------------------------------------------------

def check_app_id(pe):
    """The program names itself to the taskbar. The ID's text cannot be told apart from the
    instance mutex's name, which ends with it; what it is, and that the call comes before any
    window, only a run on Windows can show."""
    imported = {(entry.dll.decode().lower(), imp.name.decode())
                for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for imp in entry.imports if imp.name}
    if ("shell32.dll", "SetCurrentProcessExplicitAppUserModelID") not in imported:
        return ["SetCurrentProcessExplicitAppUserModelID is not imported from shell32.dll"]
    return []


def expect(what, have, want):
    return [] if have == want else [f"{what}: got {have!r}, want {want!r}"]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as err:
        return f"unreadable: {err}".encode()


def configured_version(build_dir):
    text = read(os.path.join(build_dir, "gen", "build_config.h")).decode("utf-8", "replace")
    match = re.search(r'#define QM_VERSION "(\d+\.\d+\.\d+)"', text)
    if not match:
        sys.exit(f"check_exe: no QM_VERSION in {build_dir}/gen/build_config.h; build the Windows tree first")
    return match.group(1)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_exe.py <windows build dir>")
    build_dir = sys.argv[1]
    exe = os.path.join(build_dir, "ship", "Quillmarsh.exe")
    if not os.path.isfile(exe):
        sys.exit(f"check_exe: {exe} does not exist; build the Windows tree first")
    version = configured_version(build_dir)
    pe = pefile.PE(exe)
    table, problems = resource_table(pe)
    checks = {
        "header": check_header(pe),
        "resource list": problems + check_resource_list(table),
        "icon group": check_icon_group(table),
        "icon images": check_icon_images(table),
        "version block": check_version(table, version),
        "manifest": check_manifest(table, version),
        # The developer copy's test switches (QM_DEV_BUILD) never reach what we ship.
        "no test switches": [f"holds {s!r}" for s in (b"--crash-for-test", b"--self-test-break-keys") if s in read(exe)],
        "taskbar ID": check_app_id(pe),
    }
    failed = False
    for name, problems in checks.items():
        print(f"{'ok  ' if not problems else 'FAIL'} {name}")
        for problem in problems:
            print(f"       {problem}")
        failed |= bool(problems)
    print(f"{exe}: {os.path.getsize(exe)} bytes, version {version}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
