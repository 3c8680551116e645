#!/usr/bin/python3
"""The downloads players get: make dist's output, and the signed installer run under Wine.

Usage: installer_test.py --prepare                  makes what every run only reads (below)
       installer_test.py --shards                   names the shards
       installer_test.py --shard NAME [unittest options]
                                                    runs one shard's tests (SHARDS) on those files
       installer_test.py [unittest options]         prepares, then runs the tests named (or all)
(QM_BUILD names the build folder, default build.)

The files the tests only read are made once, before any test runs, into build/installer-test/shared:
the newer version's program is linked, a fresh signing certificate made, and the signed dist of
this version and of the newer one packed. Each run (a shard, or a whole run) then works in a folder
of its own below build/installer-test, so that shards run side by side (make test does).

The installer runs in a Wine prefix of the run's own, with HOME set to a folder of the run (Wine
links the desktop to it) and winemenubuilder off (scripts/wine-run), so nothing reaches the real
home folder; the prefix's home under scripts/wine-run gives it an X display of its own too.
"""
import concurrent.futures
import hashlib
import http.server
import importlib.machinery
import importlib.util
import ntpath
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest
import zipfile

import pefile  # Debian's python3-pefile, hence Debian's interpreter above
import yaml  # Debian's python3-yaml

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.path.join(ROOT, os.environ.get("QM_BUILD", "build")))


def shard_option():
    """The NAME of --shard NAME, taken off the command line; None without one."""
    if __name__ != "__main__" or sys.argv[1:2] != ["--shard"]:
        return None
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    name = sys.argv[2]
    del sys.argv[1:3]
    return name


SHARD = shard_option()
SHARED = os.path.join(BUILD, "installer-test", "shared")  # made by --prepare, only read by the tests
WORK = os.path.join(BUILD, "installer-test", SHARD or "all")  # this run's own
PROBE = os.path.join(BUILD, "win", "installer-test", "probe.exe")  # built by the Windows tree
WINE_HOME = os.path.join(WORK, "wine")
PREFIX = os.path.join(WINE_HOME, "prefix")
HOME = os.path.join(WORK, "home")
USER_DIR = os.path.join(PREFIX, "drive_c", "users", os.environ.get("USER") or "root")
LOCAL = os.path.join(USER_DIR, "AppData", "Local")
DEFAULT_DIR = os.path.join(LOCAL, "Programs", "Quillmarsh")
DATA_DIR = os.path.join(LOCAL, "PelmarGames", "Quillmarsh")
START_MENU_LINK = os.path.join(USER_DIR, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                               "Quillmarsh.lnk")
DESKTOP_LINK = os.path.join(HOME, "Desktop", "Quillmarsh.lnk")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmarsh"
SETTINGS_KEY = r"HKCU\Software\PelmarGames\Quillmarsh"
EXIT_REFUSED = 2
SETUP_MUTEX = r"Local\PelmarGames.Quillmarsh.Setup"  # held by an installer or uninstaller while it runs
# Held by the program's modes besides the game: its self-test and a --diagnostics run.
SELFTEST_MUTEX = r"Local\PelmarGames.Quillmarsh.SelfTest"
DIAGNOSTICS_MUTEX = r"Local\PelmarGames.Quillmarsh.Diagnostics"
POLICY_KEY = r"HKLM\Software\Policies\PelmarGames\Quillmarsh"
# The tray menu's "Restart to update", counted from the top without separators: Open, Mini,
# Fullscreen, Hide, Troubleshooting, Notifications, then the update item just above Quit.
RESTART_TO_UPDATE = "7"


def windows_path(linux_path):
    """C:\\... for a path inside the prefix's drive C."""
    rel = os.path.relpath(linux_path, os.path.join(PREFIX, "drive_c"))
    return "C:\\" + rel.replace("/", "\\")


def linux_path(win_path):
    assert win_path[:3].upper() == "C:\\", win_path
    return os.path.join(PREFIX, "drive_c", *win_path[3:].split("\\"))


def wine(*args, env=None, timeout=120, check=False):
    """Runs a Windows program through scripts/wine-run in this test's prefix."""
    run = subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), *args], env=wine_env(env), capture_output=True,
                         text=True, timeout=timeout)
    if check and run.returncode != 0:
        raise AssertionError(f"{args} ended with {run.returncode}:\n{run.stdout}{run.stderr}")
    return run


def wine_env(extra=None):
    env = dict(os.environ, QM_WINE_HOME=WINE_HOME, HOME=HOME, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
    env.pop("QM_WINE_DISPLAY", None)
    return dict(env, **(extra or {}))


def probe(*args, **kw):
    return wine(PROBE, *args, **kw)


def run_tree(exe, *args, timeout=120):
    """Runs a program and everything it starts to the end; the first process's exit status."""
    run = probe("run", exe, *args, timeout=timeout)
    last = run.stdout.strip().splitlines()[-1:] or [""]
    if not last[0].startswith("exit "):
        raise AssertionError(f"probe run {exe}: {run.stdout}{run.stderr}")
    return int(last[0].split()[1])


def registry_values(key):
    """{name: (type, value)} of a key, read with the system's reg tool; None when it is missing.
    Only reg's own "not found" counts as missing: a reg that failed to start on a crowded machine
    (one CI run saw an existing key read as missing once) is tried again, and named if it keeps failing."""
    for attempt in range(3):
        run = wine("reg", "query", key)
        if run.returncode == 0 or "Unable to find the specified registry key" in run.stdout + run.stderr:
            break
        print(f"reg query {key} ended with {run.returncode}: {run.stdout}{run.stderr}", file=sys.stderr)
        time.sleep(2)
    else:
        raise AssertionError(f"reg query {key} kept failing")
    if run.returncode != 0:
        return None
    values = {}
    for line in run.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def tree(folder):
    """Every file and folder under folder, relative."""
    found = set()
    for base, dirs, files in os.walk(folder):
        found |= {os.path.relpath(os.path.join(base, n), folder) for n in dirs + files}
    return found


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def version_strings(exe):
    pe = pefile.PE(exe)
    strings = {}
    for info in pe.FileInfo:
        for entry in info if isinstance(info, list) else [info]:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def dist(out, extra_env=None, defines=None):
    """scripts/dist into out; its output lines."""
    env = dict(os.environ, QM_BUILD=BUILD, QM_DIST_OUT=out, **(extra_env or {}))
    for name in ("QM_SIGN_PFX", "QM_SIGN_PASS", "QM_SIGN_CERT", "QM_SIGN_KEY", "QM_SIGN_TIMESTAMP",
                 "QM_SIGN_INSTALLER_PFX", "QM_SIGN_INSTALLER_PASS", "QM_SIGN_INSTALLER_CERT", "QM_SIGN_INSTALLER_KEY"):
        if name not in (extra_env or {}):
            env.pop(name, None)
    run = subprocess.run([os.path.join(ROOT, "scripts", "dist")], env=env, capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"scripts/dist failed:\n{run.stdout}{run.stderr}")
    return run.stdout.splitlines()


# ---- built once for all tests (--prepare), then only read -------------------------------------

VERSION = None
NEWER_VERSION = "1.3.0"
SIGNED = os.path.join(SHARED, "signed")
NEWER = os.path.join(SHARED, "newer")
CERT = os.path.join(SHARED, "signer-cert.pem")
PFX = os.path.join(SHARED, "signer.pfx")
SIGNING = {"QM_SIGN_PFX": PFX, "QM_SIGN_PASS": "test pass"}
OTHER_VERSIONS = ("1.1.0", "99.0.0")  # the same files as installers that call themselves these versions


def program_version():
    return version_strings(os.path.join(BUILD, "win", "ship", "Quillmarsh.exe"))["ProductVersion"]


def self_signed_pfx(name, subject, password):
    """A self-made certificate in a password-protected PKCS#12 file, as a release would be given;
    its PEM certificate beside it (name-cert.pem)."""
    key, cert, pfx = (os.path.join(SHARED, f"{name}{ext}") for ext in ("-key.pem", "-cert.pem", ".pfx"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7", "-subj", subject,
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", pfx,
                    "-passout", f"pass:{password}"], check=True, capture_output=True)
    return pfx


def prepare():
    """Everything the tests only read, made afresh into SHARED."""
    global VERSION
    os.chdir(ROOT)
    # The newer version's program first: packing it needs it.
    distmod = dist_module()
    distmod.build_version(os.path.join(BUILD, "win"), NEWER_VERSION)
    VERSION = program_version()
    shutil.rmtree(SHARED, ignore_errors=True)
    os.makedirs(SHARED)
    self_signed_pfx("signer", "/CN=Pelmar Games Test Signing/O=Pelmar Games", "test pass")
    self_signed_pfx("other", "/CN=Someone Else Test Signing/O=Someone Else", "other pass")
    make_imposter_pfx()

    def this_version_and_others():  # one after another: the other versions pack this one's stage
        dist(SIGNED, SIGNING)
        for version in OTHER_VERSIONS:
            distmod.make_installer(distmod.installer_defines(SIGNED + ".stage", version, "Pelmar Games",
                                                             other_version_setup(version)))

    # Packing takes one core: the newer version is packed beside this one.
    with concurrent.futures.ThreadPoolExecutor() as pool:
        for packed in [pool.submit(this_version_and_others),
                       pool.submit(dist, NEWER, dict(SIGNING, QM_DIST_VERSION=NEWER_VERSION))]:
            packed.result()


def setUpModule():
    global VERSION
    VERSION = program_version()
    if not os.path.isfile(newer_setup()) or not all(os.path.isfile(other_version_setup(v)) for v in OTHER_VERSIONS):
        raise AssertionError(f"{SHARED} is incomplete: run installer_test.py --prepare first")
    # A prefix of our own, made fresh; the home folder first, so Wine links the desktop into it.
    # The prefix's home keeps its display (scripts/wine-run) from one run to the next.
    os.makedirs(WORK, exist_ok=True)
    for name in os.listdir(WORK):
        if name != "wine":
            path = os.path.join(WORK, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    shutil.rmtree(PREFIX, ignore_errors=True)
    os.makedirs(os.path.join(HOME, "Desktop"))
    wine("cmd", "/c", "exit", check=True, timeout=300)


def tearDownModule():
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, WINEPREFIX=PREFIX), capture_output=True)


def signed_setup():
    return os.path.join(SIGNED, f"Quillmarsh-{VERSION}-setup.exe")


def newer_setup():
    """A signed installer of the same commit built as a newer version (its program says so too)."""
    return os.path.join(NEWER, f"Quillmarsh-{NEWER_VERSION}-setup.exe")


def other_version_setup(version):
    """The same files as an installer that calls itself another version (OTHER_VERSIONS)."""
    return os.path.join(SHARED, f"setup-{version}.exe")


def dist_module():
    """scripts/dist as a module, for its parts."""
    loader = importlib.machinery.SourceFileLoader("dist", os.path.join(ROOT, "scripts", "dist"))
    distmod = importlib.util.module_from_spec(importlib.util.spec_from_loader("dist", loader))
    loader.exec_module(distmod)
    return distmod


# ---- make dist's output -----------------------------------------------------------------------

class Dist(unittest.TestCase):
    out = os.path.join(BUILD, "dist")

    def test_names_carry_the_one_version_and_sums_match(self):
        with open(os.path.join(BUILD, "win", "gen", "build_config.h")) as f:
            self.assertIn(f'#define QM_VERSION "{VERSION}"', f.read())
        names = [f"Quillmarsh-{VERSION}-setup.exe", f"Quillmarsh-{VERSION}-portable.zip", "update.json"]
        self.assertEqual(sorted(os.listdir(self.out)), sorted(names + ["SHA256SUMS", "winget", "quillmarsh.d.ts"]))
        with open(os.path.join(self.out, "SHA256SUMS")) as f:
            sums = f.read()
        self.assertEqual(sums, "".join(f"{sha256(os.path.join(self.out, n))}  {n}\n" for n in names))
        setup = pefile.PE(os.path.join(self.out, names[0]), fast_load=True)
        self.assertEqual(setup.FILE_HEADER.Machine, 0x8664, "a 64-bit installer")

    def test_feed_names_the_installer_with_its_digest_and_size(self):
        setup = f"Quillmarsh-{VERSION}-setup.exe"
        with open(os.path.join(self.out, "update.json"), "rb") as f:
            feed = f.read()
        path = os.path.join(self.out, setup)
        self.assertEqual(feed, (f'{{"version":"{VERSION}","installer":"{setup}","sha256":"{sha256(path)}",'
                                f'"size":{os.path.getsize(path)}}}').encode())

    def test_winget_manifests_follow_the_manifest_rules(self):
        schema = "1.12.0"
        package_id = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
        locale = r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$"
        with open(os.path.join(BUILD, "win", "gen", "build_config.h")) as f:
            release_url = re.search(r'#define QM_RELEASE_URL "(.*)"', f.read()).group(1)
        setup = f"Quillmarsh-{VERSION}-setup.exe"
        folder = os.path.join(self.out, "winget")
        files = {"version": "PelmarGames.Quillmarsh.yaml", "installer": "PelmarGames.Quillmarsh.installer.yaml",
                 "defaultLocale": "PelmarGames.Quillmarsh.locale.en-US.yaml"}
        self.assertEqual(sorted(os.listdir(folder)), sorted(files.values()))
        manifests = {}
        for kind, name in files.items():
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.startswith(f"# yaml-language-server: $schema=https://aka.ms/winget-manifest."
                                            f"{kind.lower()}.{schema}.schema.json\n"), name)
            manifests[kind] = m = yaml.load(text, Loader=yaml.BaseLoader)  # every value as the text it is
            self.assertEqual((m["ManifestType"], m["ManifestVersion"]), (kind, schema))
            self.assertEqual((m["PackageIdentifier"], m["PackageVersion"]), ("PelmarGames.Quillmarsh", VERSION))
            self.assertRegex(m["PackageIdentifier"], package_id)
            self.assertLessEqual(len(m["PackageIdentifier"]), 128)
        required = {"version": {"DefaultLocale"}, "installer": {"Installers"},
                    "defaultLocale": {"PackageLocale", "Publisher", "PackageName", "License", "ShortDescription"}}
        for kind, fields in required.items():
            self.assertLessEqual(fields | {"PackageIdentifier", "PackageVersion", "ManifestType", "ManifestVersion"},
                                 set(manifests[kind]), kind)
        self.assertEqual(manifests["version"]["DefaultLocale"], "en-US")

        installer = manifests["installer"]
        self.assertEqual((installer["InstallerType"], installer["Scope"], installer["UpgradeBehavior"]),
                         ("nullsoft", "user", "install"))
        self.assertEqual(installer["InstallerSwitches"], {"Silent": "/S", "SilentWithProgress": "/S"})
        self.assertLessEqual(set(installer["InstallModes"]), {"interactive", "silent", "silentWithProgress"})
        self.assertRegex(installer["ReleaseDate"], r"^\d{4}-\d\d-\d\d$")
        self.assertEqual(len(installer["Installers"]), 1)
        entry = installer["Installers"][0]
        self.assertEqual(entry["Architecture"], "x64")
        self.assertEqual(entry["InstallerUrl"], release_url + setup)
        self.assertRegex(entry["InstallerUrl"], r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$")
        self.assertLessEqual(len(entry["InstallerUrl"]), 2048)
        self.assertEqual(entry["InstallerSha256"], sha256(os.path.join(self.out, setup)).upper())

        default = manifests["defaultLocale"]
        self.assertEqual(default["PackageLocale"], "en-US")
        self.assertRegex(default["PackageLocale"], locale)
        self.assertEqual(default["PackageName"], "Quillmarsh")
        self.assertEqual(default["Publisher"], version_strings(os.path.join(BUILD, "win", "ship", "Quillmarsh.exe"))[
            "CompanyName"])
        for field, low, high in (("Publisher", 2, 256), ("PackageName", 2, 256), ("License", 3, 512),
                                 ("ShortDescription", 3, 256)):
            self.assertTrue(low <= len(default[field]) <= high, field)

    def test_version_override_builds_a_newer_program_and_installer(self):
        setup = newer_setup()
        self.assertEqual(version_strings(setup)["ProductVersion"], NEWER_VERSION)
        stage = NEWER + ".stage"
        self.assertEqual(version_strings(os.path.join(stage, "Quillmarsh.exe"))["ProductVersion"], NEWER_VERSION)
        self.assertEqual(pefile.PE(os.path.join(stage, "Quillmarsh.exe")).VS_FIXEDFILEINFO[0].ProductVersionMS,
                         1 << 16 | 3)
        with open(os.path.join(NEWER, "update.json")) as f:
            self.assertIn(f'"version":"{NEWER_VERSION}"', f.read())

    def test_zip_holds_the_shipped_folder_dated_by_the_commit(self):
        with zipfile.ZipFile(os.path.join(self.out, f"Quillmarsh-{VERSION}-portable.zip")) as z:
            names = z.namelist()
            self.assertEqual(names, sorted(names))
            self.assertEqual(names, ["Quillmarsh/Quillmarsh.exe", "Quillmarsh/WebView2Loader.dll",
                                     "Quillmarsh/licenses/WebView2Loader.txt", "Quillmarsh/licenses/mingw-w64-runtime.txt",
                                     "Quillmarsh/licenses/minizip.txt", "Quillmarsh/licenses/zlib.txt"])
            for name in ("Quillmarsh.exe", "WebView2Loader.dll"):
                with open(os.path.join(BUILD, "win", "ship", name), "rb") as f:
                    self.assertEqual(z.read(f"Quillmarsh/{name}"), f.read(), name)
            self.assertIn(b"Microsoft Corporation", z.read("Quillmarsh/licenses/WebView2Loader.txt"))
            commit = int(subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True,
                                        text=True).stdout)
            want = time.gmtime(commit)[:5] + (time.gmtime(commit).tm_sec // 2 * 2,)
            self.assertEqual({i.date_time for i in z.infolist()}, {want})

    def test_program_has_no_link_time_nor_build_path(self):
        exe = os.path.join(BUILD, "win", "ship", "Quillmarsh.exe")
        self.assertEqual(pefile.PE(exe, fast_load=True).FILE_HEADER.TimeDateStamp, 0)
        for path in [exe] + [os.path.join(self.out, n) for n in tree(self.out)
                             if os.path.isfile(os.path.join(self.out, n))]:
            with open(path, "rb") as f:
                data = f.read()
            for text in {ROOT, BUILD}:
                self.assertNotIn(text.encode(), data, path)
                self.assertNotIn(text.encode("utf-16-le"), data, path)

    def test_licence_notices_must_match_what_the_program_links(self):
        distmod = dist_module()
        notices = os.path.join(ROOT, "installer", "licenses")
        distmod.check_notices(os.path.join(BUILD, "win"), notices)  # as shipped: no complaint
        for change, complaint in (("add nlohmann-json.txt", "no longer linked nlohmann-json.txt"),
                                  ("remove zlib.txt", "missing zlib.txt"), ("remove minizip.txt", "missing minizip.txt"),
                                  ("add notes.txt", "not known to dist")):
            with self.subTest(change):
                folder = os.path.join(WORK, "notices")
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(notices, folder)
                verb, name = change.split()
                if verb == "add":
                    with open(os.path.join(folder, name), "w") as f:
                        f.write("x")
                else:
                    os.remove(os.path.join(folder, name))
                with self.assertRaises(SystemExit) as stopped:
                    distmod.check_notices(os.path.join(BUILD, "win"), folder)
                self.assertIn(complaint, str(stopped.exception))

    def test_a_bridge_release_signs_its_installer_with_the_old_certificate(self):
        # After a change of certificate authority the installed programs still accept the bridge
        # release's installer (the old certificate), whose program carries the new one.
        out = os.path.join(WORK, "bridge")
        dist(out, dict(SIGNING, QM_SIGN_INSTALLER_PFX=other_signer_pfx(), QM_SIGN_INSTALLER_PASS="other pass"))
        signers = {}
        for name, path in (("program", os.path.join(out + ".stage", "Quillmarsh.exe")),
                           ("installer", os.path.join(out, f"Quillmarsh-{VERSION}-setup.exe"))):
            run = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True, text=True)
            signers[name] = re.search(r"Subject: (.*)", run.stdout).group(1)
        self.assertIn("Pelmar Games Test Signing", signers["program"])
        self.assertIn("Someone Else Test Signing", signers["installer"])

    def test_without_a_certificate_says_so_once_and_signs_nothing(self):
        out = os.path.join(WORK, "unsigned")
        lines = dist(out)
        self.assertEqual(sum("certificate" in line for line in lines), 1, lines)
        for name in os.listdir(out):
            if name.endswith(".exe"):
                run = subprocess.run(["osslsigncode", "verify", "-in", os.path.join(out, name)], capture_output=True)
                self.assertNotEqual(run.returncode, 0, name)


# ---- the installer under Wine -----------------------------------------------------------------

STARTED = []  # programs a test started; a failed test may leave one waiting in its consent box


def stop_started():
    """Ends what a test started and left running (a failed check may leave its program open)."""
    for program in STARTED:
        if program.poll() is None:
            program.kill()
            program.wait()
    STARTED.clear()


def reset():
    """No running program, installation, shortcut, entry or game data; the test's desktop empty."""
    global INSTALLED
    INSTALLED = None
    stop_started()
    for folder in (DEFAULT_DIR, DATA_DIR, os.path.join(PREFIX, "drive_c", "Games")):
        shutil.rmtree(folder, ignore_errors=True)
    for link in (START_MENU_LINK, DESKTOP_LINK):
        if os.path.exists(link):
            os.remove(link)
    wine("reg", "delete", UNINSTALL_KEY, "/f")
    wine("reg", "delete", r"HKCU\Software\PelmarGames", "/f")


INSTALLED = None  # what installed_copy() installed (installed_state), until reset()


def installed_state():
    return (folder_bytes(DEFAULT_DIR), registry_values(UNINSTALL_KEY),
            [os.path.exists(link) for link in (START_MENU_LINK, DESKTOP_LINK)], tree(HOME))


def installed_copy():
    """The signed setup's silent install with its defaults, shared by the tests that only read it:
    installed once, and again after a reset() or when a failed test left it changed."""
    global INSTALLED
    stop_started()
    if INSTALLED is not None and installed_state() == INSTALLED:
        return
    reset()
    status = run_tree(windows_path_of_any(signed_setup()), "/S")
    if status != 0:
        raise AssertionError(f"setup /S ended with {status}")
    INSTALLED = installed_state()


def write_game_data():
    os.makedirs(os.path.join(DATA_DIR, "EBWebView"), exist_ok=True)
    with open(os.path.join(DATA_DIR, "window.json"), "w") as f:
        f.write('{"tipShown":true}')


def start_program(folder=DEFAULT_DIR, lang="en_US.UTF-8"):
    """The installed program; with no runtime under Wine it waits in its consent box."""
    program = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"),
                                windows_path(os.path.join(folder, "Quillmarsh.exe"))],
                               env=wine_env({"LANG": lang, "LC_ALL": lang}), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    STARTED.append(program)
    return program


def answer_consent(lang="en_US.UTF-8"):
    run = probe("consent", env={"LANG": lang, "LC_ALL": lang})
    return dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)


def probe_holding(*args):
    """A probe that holds something (it says "held") until it is released or its time is up."""
    holder = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), PROBE, *args],
                              env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    STARTED.append(holder)
    assert holder.stdout.readline().strip() == "held"
    return holder


def hold_mutex(name, ms=120000):
    """A process holding a named mutex (as a running setup or program does) until it ends."""
    return probe_holding("mutex", name, str(ms))


def hold_file(path, ms=120000):
    """A process holding a file open without delete sharing, as a scanner may."""
    return probe_holding("hold", windows_path(path), str(ms))


def release(holder):
    holder.kill()
    holder.wait()
    holder.stdout.close()


def answer_box(caption):
    """The text of the next message box of that caption, which is then answered OK."""
    run = probe("box", caption)
    texts = [line[5:] for line in run.stdout.splitlines() if line.startswith("text=")]
    return texts[0] if texts else None


def snapshot():
    """What an installation could leave: the user's profile, the test's home, the user's registry."""
    files = {p for p in tree(USER_DIR) if not p.startswith(("AppData/Local/Temp", "Temp"))}
    reg = wine("reg", "export", "HKCU\\Software", os.path.join("Z:" + WORK, "hkcu.reg").replace("/", "\\"), "/y")
    assert reg.returncode == 0, reg.stderr
    with open(os.path.join(WORK, "hkcu.reg"), encoding="utf-16") as f:
        keys = {line.strip() for line in f if line.startswith("[")}
    return files | tree(HOME), keys


class Installer(unittest.TestCase):
    def setUp(self):
        reset()

    def install(self, *args, setup=None, want=0):
        status = run_tree(windows_path_of_any(setup or signed_setup()), "/S", *args)
        self.assertEqual(status, want, f"setup {' '.join(args)}")

    def uninstall(self, *args, want=0):
        command = registry_values(UNINSTALL_KEY)["QuietUninstallString"][1]
        exe = command.split('"')[1]
        self.assertEqual(run_tree(exe, *command.split('"')[2].split(), *args), want)

    def test_chosen_folder_and_desktop_shortcut_choice_are_kept_on_upgrade(self):
        custom = os.path.join(PREFIX, "drive_c", "Games", "Quill Marsh")
        self.install(f"/D={windows_path(custom)}")
        self.assertTrue(os.path.exists(DESKTOP_LINK))
        self.install("/NODESKTOP")  # declined on an upgrade: the old one goes
        self.assertFalse(os.path.exists(DESKTOP_LINK))
        self.install()  # and the choice is kept
        self.assertTrue(os.path.isfile(os.path.join(custom, "Quillmarsh.exe")))
        self.assertFalse(os.path.exists(DEFAULT_DIR))
        self.assertEqual(registry_values(UNINSTALL_KEY)["InstallLocation"][1], windows_path(custom))
        self.assertFalse(os.path.exists(DESKTOP_LINK))
        self.assertTrue(os.path.exists(START_MENU_LINK))

    def test_upgrade_waits_for_a_running_copy_and_never_half_replaces(self):
        self.install(setup=other_version_setup("1.1.0"))
        write_game_data()
        before = {n: sha256(os.path.join(DEFAULT_DIR, n)) for n in tree(DEFAULT_DIR)
                  if os.path.isfile(os.path.join(DEFAULT_DIR, n))}
        program = start_program()
        time.sleep(2)  # into its consent box, holding the mutex
        self.assertIsNone(program.poll())
        started = time.monotonic()
        self.install(want=EXIT_REFUSED)
        self.assertGreaterEqual(time.monotonic() - started, 9, "a silent run waits before it gives up")
        self.assertEqual({n: sha256(os.path.join(DEFAULT_DIR, n)) for n in tree(DEFAULT_DIR)
                          if os.path.isfile(os.path.join(DEFAULT_DIR, n))}, before)
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], "1.1.0")
        self.assertEqual(answer_consent()["expected text"], "yes")
        self.assertEqual(program.wait(timeout=30), 0)

        self.install()
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], VERSION)
        self.assertEqual(sha256(os.path.join(DEFAULT_DIR, "Quillmarsh.exe")),
                         sha256(os.path.join(SIGNED + ".stage", "Quillmarsh.exe")))
        self.assertTrue(os.path.exists(START_MENU_LINK) and os.path.exists(DESKTOP_LINK))
        with open(os.path.join(DATA_DIR, "window.json")) as f:
            self.assertEqual(f.read(), '{"tipShown":true}')

    def test_update_replaces_the_program_and_keeps_everything_the_player_chose(self):
        custom = os.path.join(PREFIX, "drive_c", "Games", "Quill Marsh")
        self.install(f"/D={windows_path(custom)}")
        write_game_data()
        os.remove(DESKTOP_LINK)  # the player's choices since
        os.remove(START_MENU_LINK)
        wine("reg", "add", SETTINGS_KEY, "/v", "AutoUpdate", "/t", "REG_DWORD", "/d", "0", "/f", check=True)
        before = registry_values(UNINSTALL_KEY)

        self.install("/UPDATE", setup=newer_setup())
        self.assertEqual(version_strings(os.path.join(custom, "Quillmarsh.exe"))["ProductVersion"], NEWER_VERSION)
        self.assertFalse(os.path.exists(DESKTOP_LINK) or os.path.exists(START_MENU_LINK))
        self.assertFalse(os.path.exists(DEFAULT_DIR))
        size_kb = sum(os.path.getsize(os.path.join(custom, n)) for n in tree(custom)
                      if os.path.isfile(os.path.join(custom, n))) // 1024
        self.assertEqual(registry_values(UNINSTALL_KEY),
                         dict(before, DisplayVersion=("REG_SZ", NEWER_VERSION), EstimatedSize=("REG_DWORD", hex(size_kb))))
        self.assertEqual(registry_values(SETTINGS_KEY)["AutoUpdate"], ("REG_DWORD", "0x0"))
        with open(os.path.join(DATA_DIR, "window.json")) as f:
            self.assertEqual(f.read(), '{"tipShown":true}')

        self.install(setup=newer_setup())  # without /UPDATE, an install makes its Start menu shortcut
        self.assertTrue(os.path.exists(START_MENU_LINK))

    def test_update_with_nothing_installed_is_a_plain_install(self):
        self.install("/UPDATE")
        self.assertTrue(os.path.exists(START_MENU_LINK) and os.path.exists(DESKTOP_LINK))
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], VERSION)
        self.assertEqual(registry_values(SETTINGS_KEY), {"AutoUpdate": ("REG_DWORD", "0x1")})

    def test_keep_up_to_date_is_the_players_choice_and_silent_installs_keep_it(self):
        self.install()
        self.assertEqual(registry_values(SETTINGS_KEY), {"AutoUpdate": ("REG_DWORD", "0x1")})
        setup = windows_path_of_any(signed_setup())
        unticked = probe("components", setup, "untick", "Keep Quillmarsh up to date").stdout
        self.assertIn("exit 0", unticked)
        self.assertEqual(components(unticked)["Keep Quillmarsh up to date"], TICKED, "shown before unticking")
        self.assertEqual(registry_values(SETTINGS_KEY), {"AutoUpdate": ("REG_DWORD", "0x0")})
        self.install()
        self.assertEqual(registry_values(SETTINGS_KEY), {"AutoUpdate": ("REG_DWORD", "0x0")})
        self.assertEqual(components(probe("components", setup).stdout)["Keep Quillmarsh up to date"], UNTICKED)

    def start_setup(self, *args, setup=None):
        """A silent installer run by probe run, in the background: its status comes at the end."""
        run = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), PROBE, "run",
                                windows_path_of_any(setup or signed_setup()), "/S", *args],
                               env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        STARTED.append(run)
        return run

    def setup_status(self, run):
        out, _ = run.communicate(timeout=90)
        return int(out.strip().splitlines()[-1].split()[1])

    def test_relaunch_brings_the_game_back_whatever_the_outcome_unless_it_still_runs(self):
        # Refused as a downgrade: the installed, newer program starts again.
        self.install(setup=other_version_setup("99.0.0"))
        setup = self.start_setup("/RELAUNCH")
        self.assertEqual(answer_consent()["expected text"], "yes", "the installed program started")
        self.assertEqual(self.setup_status(setup), EXIT_REFUSED)
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], "99.0.0")

        # A file that cannot be moved aside (held as a scanner may): the old installation stays
        # whole and starts again.
        reset()
        self.install(setup=other_version_setup("1.1.0"))
        before = folder_bytes(DEFAULT_DIR)
        holder = hold_file(os.path.join(DEFAULT_DIR, "WebView2Loader.dll"))
        setup = self.start_setup("/UPDATE", "/RELAUNCH")
        self.assertEqual(answer_consent()["expected text"], "yes", "the old program started")
        self.assertEqual(self.setup_status(setup), EXIT_REFUSED)
        release(holder)
        self.assertEqual(folder_bytes(DEFAULT_DIR), before)
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], "1.1.0")

        # Installed: the new program starts.
        reset()
        setup = self.start_setup("/RELAUNCH")
        self.assertEqual(answer_consent()["expected text"], "yes", "the installed program asks for the runtime")
        self.assertEqual(self.setup_status(setup), 0)
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], VERSION)

        # The program still runs: nothing more starts beside it.
        program = start_program()
        time.sleep(2)
        self.assertEqual(run_tree(windows_path_of_any(signed_setup()), "/S", "/RELAUNCH", timeout=60), EXIT_REFUSED)
        self.assertEqual(answer_consent()["expected text"], "yes")
        self.assertEqual(program.wait(timeout=30), 0)
        self.assertEqual(probe("consent").stdout.strip(), "no consent box", "no second program")

    def test_one_setup_at_a_time(self):
        holder = hold_mutex(SETUP_MUTEX)
        self.install(want=EXIT_REFUSED)
        self.assertFalse(os.path.exists(DEFAULT_DIR))
        self.assertIsNone(registry_values(UNINSTALL_KEY))
        # Interactively, a box says why.
        setup = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), PROBE, "run",
                                  windows_path_of_any(signed_setup())],
                                 env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        STARTED.append(setup)
        self.assertEqual(answer_box("Quillmarsh Setup"), installer_texts("anotherSetup")["ENGLISH"])
        self.assertEqual(self.setup_status(setup), EXIT_REFUSED)
        self.assertFalse(os.path.exists(DEFAULT_DIR))
        release(holder)

        self.install()
        holder = hold_mutex(SETUP_MUTEX)
        folder = windows_path(DEFAULT_DIR)
        self.assertEqual(run_tree(f"{folder}\\uninstall.exe", "/S", f"_?={folder}"), EXIT_REFUSED)
        self.assertEqual(tree(DEFAULT_DIR), tree(SIGNED + ".stage") | {"uninstall.exe"})
        self.assertIsNotNone(registry_values(UNINSTALL_KEY))
        release(holder)
        self.uninstall()
        self.assertIsNone(registry_values(UNINSTALL_KEY))

    def test_setup_waits_for_the_self_test_and_a_diagnostics_run_as_for_the_game(self):
        self.install()
        for name in (SELFTEST_MUTEX, DIAGNOSTICS_MUTEX):
            with self.subTest(name):
                holder = hold_mutex(name, 4000)
                started = time.monotonic()
                self.install("/UPDATE")
                self.assertGreaterEqual(time.monotonic() - started, 3, "it waited")
                holder.wait(timeout=30)
                holder.stdout.close()
                holder = hold_mutex(name, 60000)
                self.install("/UPDATE", want=EXIT_REFUSED)
                release(holder)
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], VERSION)

    def test_silent_downgrade_is_refused(self):
        self.install(setup=other_version_setup("99.0.0"))
        self.install(want=EXIT_REFUSED)
        self.assertEqual(registry_values(UNINSTALL_KEY)["DisplayVersion"][1], "99.0.0")

    def test_uninstall_leaves_nothing_but_game_data_unless_purged(self):
        clean = snapshot()
        for purge in (False, True):
            with self.subTest(purge=purge):
                self.install()
                write_game_data()
                self.uninstall(*(["/PURGE"] if purge else []))
                files, keys = snapshot()
                kept = {"AppData/Local/PelmarGames", "AppData/Local/PelmarGames/Quillmarsh",
                        "AppData/Local/PelmarGames/Quillmarsh/EBWebView",
                        "AppData/Local/PelmarGames/Quillmarsh/window.json"}
                self.assertEqual(files, clean[0] if purge else clean[0] | kept)
                self.assertEqual(keys, clean[1])

    def test_purge_waits_for_the_browser_to_let_go_of_the_profile(self):
        self.install()
        write_game_data()
        held = os.path.join(DATA_DIR, "EBWebView", "Local State")
        with open(held, "w") as f:
            f.write("{}")
        # A browser process that ends a few seconds after the program: its file cannot go before.
        holder = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"), PROBE, "hold", windows_path(held), "4000"],
                                  env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        STARTED.append(holder)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        self.uninstall("/PURGE")
        self.assertFalse(os.path.exists(DATA_DIR), tree(DATA_DIR) if os.path.exists(DATA_DIR) else "")
        self.assertEqual(holder.wait(timeout=30), 0)
        holder.stdout.close()


class InstalledCopy(unittest.TestCase):
    """The tests that only read an installation share one, installed once (installed_copy)."""

    def setUp(self):
        installed_copy()
        shutil.rmtree(DATA_DIR, ignore_errors=True)  # what a program started by a test left

    def test_silent_install_places_files_shortcuts_and_entry(self):
        stage = SIGNED + ".stage"
        self.assertEqual(tree(DEFAULT_DIR), tree(stage) | {"uninstall.exe"})
        for name in tree(stage):
            if os.path.isfile(os.path.join(stage, name)):
                self.assertEqual(sha256(os.path.join(DEFAULT_DIR, name)), sha256(os.path.join(stage, name)), name)
        exe = windows_path(os.path.join(DEFAULT_DIR, "Quillmarsh.exe"))
        for link in (START_MENU_LINK, DESKTOP_LINK):
            # The taskbar ID the installer writes into it cannot be read back under Wine, whose
            # shortcuts keep no properties; the shortcut must still be whole.
            self.assertIn(f"target={exe}\n", probe("shortcut", windows_path_of_any(link)).stdout, link)
        folder = windows_path(DEFAULT_DIR)
        size_kb = sum(os.path.getsize(os.path.join(DEFAULT_DIR, n)) for n in tree(DEFAULT_DIR)
                      if os.path.isfile(os.path.join(DEFAULT_DIR, n))) // 1024
        self.assertEqual(registry_values(UNINSTALL_KEY), {
            "DisplayName": ("REG_SZ", "Quillmarsh"),
            "DisplayIcon": ("REG_SZ", f"{exe},0"),
            "DisplayVersion": ("REG_SZ", VERSION),
            "Publisher": ("REG_SZ", version_strings(os.path.join(stage, "Quillmarsh.exe"))["CompanyName"]),
            "InstallLocation": ("REG_SZ", folder),
            "UninstallString": ("REG_SZ", f'"{folder}\\uninstall.exe"'),
            "QuietUninstallString": ("REG_SZ", f'"{folder}\\uninstall.exe" /S'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
            "EstimatedSize": ("REG_DWORD", hex(size_kb)),
        })
        self.assertEqual(sorted(tree(HOME)), ["Desktop", "Desktop/Quillmarsh.lnk"], "nothing else in the home folder")

    def test_installed_program_starts_and_asks_for_the_runtime_in_the_ui_language(self):
        program = start_program(lang="ja_JP.UTF-8")
        self.assertEqual(answer_consent("ja_JP.UTF-8"), {"language": "ja", "expected text": "yes"})
        self.assertEqual(program.wait(timeout=30), 0)

    def test_uninstaller_does_not_call_itself_the_installer(self):
        # The program runs an update only when its version block names the installer.
        self.assertEqual(version_strings(signed_setup())["OriginalFilename"], f"Quillmarsh-{VERSION}-setup.exe")
        uninstaller = version_strings(os.path.join(DEFAULT_DIR, "uninstall.exe"))
        self.assertEqual(uninstaller["OriginalFilename"].rstrip("\0"), "uninstall.exe")
        self.assertEqual(uninstaller["ProductName"], "Quillmarsh")
        result = probe("trust", windows_path(os.path.join(DEFAULT_DIR, "uninstall.exe"))).stdout.strip()
        self.assertEqual(result, "0x00000000", "signed after the change")

    def test_uninstall_refuses_while_the_program_runs(self):
        program = start_program()
        time.sleep(2)
        # _?= keeps the uninstaller in place, so that its own status comes back.
        folder = windows_path(DEFAULT_DIR)
        self.assertEqual(run_tree(f"{folder}\\uninstall.exe", "/S", f"_?={folder}"), EXIT_REFUSED)
        self.assertEqual(tree(DEFAULT_DIR), tree(SIGNED + ".stage") | {"uninstall.exe"})
        self.assertIsNotNone(registry_values(UNINSTALL_KEY))
        answer_consent()
        self.assertEqual(program.wait(timeout=30), 0)


TICKED, UNTICKED = "2", "1"  # the components page's state images


def components(probe_output):
    """{item: state image} of the components page, from probe components."""
    return dict(re.findall(r"^item=(.*) state=(\d+)$", probe_output, re.M))


def installer_texts(name):
    """{NSIS language name in upper case: text} of one of our texts in installer/texts.nsh."""
    with open(os.path.join(ROOT, "installer", "texts.nsh"), encoding="utf-8") as f:
        return dict(re.findall(rf'^LangString {name} \$\{{LANG_(\w+)\}} "(.*)"$', f.read(), re.M))


def nsis_texts(language):
    """NSIS's own texts of a language: "^Key" -> text, from its language file."""
    with open(f"/usr/share/nsis/Contrib/Language files/{language}.nlf", encoding="utf-8-sig") as f:
        lines = f.read().splitlines()
    return {lines[i][3:]: lines[i + 1] for i in range(len(lines) - 1) if lines[i].startswith("# ^")}


class Pages(unittest.TestCase):
    def test_pages_follow_the_display_language(self):
        reset()
        auto_update = installer_texts("autoUpdate")
        self.assertEqual(auto_update["ENGLISH"], "Keep Quillmarsh up to date")
        self.assertEqual(len(set(auto_update.values())), 4, auto_update)
        for locale, language in (("en_US", "English"), ("th_TH", "Thai"), ("ja_JP", "Japanese"),
                                 ("zh_CN", "SimpChinese"), ("de_DE", "English")):
            with self.subTest(locale):
                texts = nsis_texts(language)
                run = probe("pages", windows_path_of_any(signed_setup()),
                            env={"LANG": f"{locale}.UTF-8", "LC_ALL": f"{locale}.UTF-8"})
                shown = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertTrue(shown["title"].startswith(texts["SetupCaption"].replace("$(^Name)", "Quillmarsh")),
                                shown)
                self.assertEqual(shown["next"], texts["NextBtn"])
                items = components(probe("components", windows_path_of_any(signed_setup()),
                                         env={"LANG": f"{locale}.UTF-8", "LC_ALL": f"{locale}.UTF-8"}).stdout)
                self.assertEqual(items[auto_update[language.upper()]], TICKED, items)


class Signatures(unittest.TestCase):
    def test_program_installer_and_uninstaller_are_signed_and_verify(self):
        installed_copy()
        files = [os.path.join(SIGNED + ".stage", "Quillmarsh.exe"), signed_setup(),
                 os.path.join(DEFAULT_DIR, "uninstall.exe")]
        tampered = os.path.join(WORK, "tampered.exe")
        shutil.copyfile(signed_setup(), tampered)
        with open(tampered, "r+b") as f:
            f.seek(4096)
            byte = f.read(1)
            f.seek(4096)
            f.write(bytes([byte[0] ^ 1]))
        for path in files + [tampered]:
            with self.subTest(os.path.basename(path)):
                good = path != tampered
                run = subprocess.run(["osslsigncode", "verify", "-CAfile", CERT, "-in", path], capture_output=True,
                                     text=True)
                self.assertEqual(run.returncode == 0, good, run.stdout + run.stderr)
                if good:
                    self.assertIn("Pelmar Games Test Signing", run.stdout)
                    self.assertIn("sha256", run.stdout.lower())
                result = probe("trust", windows_path_of_any(path)).stdout.strip()
                self.assertEqual(result == "0x00000000", good, result)

    def test_the_signed_program_without_its_signature_is_the_built_one(self):
        # How a signed release is checked against its commit.
        out = os.path.join(WORK, "signature-removed.exe")
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["osslsigncode", "remove-signature", "-in", os.path.join(SIGNED + ".stage", "Quillmarsh.exe"),
                        "-out", out], check=True, capture_output=True)
        self.assertEqual(sha256(out), sha256(os.path.join(BUILD, "win", "ship", "Quillmarsh.exe")))



# ---- updates of the installed program -----------------------------------------------------------

STANDIN = os.path.join(BUILD, "win", "dev", "WebView2Loader.dll")  # the stand-in runtime's loader


class FeedServer:
    """A loopback HTTP server of the test's own: path -> body bytes, or a function that answers."""

    def __init__(self, routes):
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                route = routes.get(self.path)
                if route is None:
                    self.send_error(404)
                elif callable(route):
                    route(self)
                else:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(route)))
                    self.end_headers()
                    self.wfile.write(route)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def feed_for(version, name, body, sha=None):
    return (f'{{"version":"{version}","installer":"{name}","sha256":"{sha or hashlib.sha256(body).hexdigest()}",'
            f'"size":{len(body)}}}').encode()


def resigned(setup, out, pfx=None, password=None):
    """setup without its signature, and signed again with pfx when given."""
    bare = out + ".bare"
    for path in (bare, out):
        if os.path.exists(path):
            os.remove(path)
    subprocess.run(["osslsigncode", "remove-signature", "-in", setup, "-out", bare], check=True, capture_output=True)
    if not pfx:
        os.rename(bare, out)
        return out
    subprocess.run(["osslsigncode", "sign", "-pkcs12", pfx, "-pass", password, "-h", "sha256", "-in", bare,
                    "-out", out], check=True, capture_output=True)
    os.remove(bare)
    return out


def other_signer_pfx():
    return os.path.join(SHARED, "other.pfx")


def imposter_pfx():
    return os.path.join(SHARED, "imposter.pfx")


def make_imposter_pfx():
    """A certificate with exactly our signing certificate's subject, issued by another authority
    (so another issuer and key): what anybody can ask an authority of their own for."""
    ca_key, ca_cert = os.path.join(SHARED, "imposter-ca-key.pem"), os.path.join(SHARED, "imposter-ca.pem")
    key, csr, cert = (os.path.join(SHARED, f"imposter-{n}") for n in ("key.pem", "req.pem", "cert.pem"))
    ext = os.path.join(SHARED, "imposter.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    subject = subprocess.run(["openssl", "x509", "-in", CERT, "-noout", "-subject", "-nameopt", "compat"],
                             capture_output=True, text=True, check=True).stdout.strip().removeprefix("subject=")
    for step in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7", "-subj",
                  "/CN=Someone Else Code Signing CA/O=Someone Else", "-addext", "basicConstraints=critical,CA:TRUE",
                  "-keyout", ca_key, "-out", ca_cert],
                 ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", key, "-out", csr],
                 ["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                  "-days", "7", "-sha256", "-extfile", ext, "-out", cert],
                 ["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-certfile", ca_cert, "-out",
                  imposter_pfx(), "-passout", "pass:imposter pass"]):
        subprocess.run(step, check=True, capture_output=True)


def log_lines(event):
    """The program's log lines of one event, without their time."""
    try:
        with open(os.path.join(DATA_DIR, "logs", "quillmarsh.log"), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    return [line.split(" ", 2)[2] if line.count(" ") > 1 else "" for line in lines if line.split(" ")[1:2] == [event]]


def programs_running():
    """The Windows programs at work in this run's prefix, less Wine's own and the helpers a test
    keeps running: whatever the program under test started and left running (/proc's view)."""
    helpers = {p.pid for p in STARTED if p.poll() is None}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={PREFIX}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                # A process still starting may show Wine's own loader first.
                program = next((arg for arg in f.read().decode(errors="replace").split("\0")
                                if not arg.startswith("/usr/lib/wine/")), "")
        except OSError:  # ended meanwhile
            continue
        if (program.lower().endswith(".exe") and not program.lower().startswith("c:\\windows\\")
                and int(pid) not in helpers):
            found.append(program)
    return found


def folder_bytes(folder):
    """Every file under folder with its digest."""
    return {p: sha256(os.path.join(folder, p)) for p in tree(folder) if os.path.isfile(os.path.join(folder, p))}


class Updates(unittest.TestCase):
    """The signed 1.2.0 installed, with the stand-in runtime's loader put beside its program (under
    Wine there is no runtime), and a feed served from this machine."""

    def setUp(self):
        reset()
        for key in (r"HKLM\Software\Policies\PelmarGames\Quillmarsh", SETTINGS_KEY):
            wine("reg", "delete", key, "/f")
        self.assertEqual(run_tree(windows_path_of_any(signed_setup()), "/S"), 0)
        write_game_data()
        shutil.copyfile(STANDIN, os.path.join(DEFAULT_DIR, "WebView2Loader.dll"))
        self.before = (folder_bytes(DEFAULT_DIR), registry_values(UNINSTALL_KEY),
                       [os.path.exists(link) for link in (START_MENU_LINK, DESKTOP_LINK)])
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()

    def start(self, routes, feed="/update.json"):
        if self.server:  # a failed check's
            self.server.close()
        self.server = FeedServer(routes)
        env = wine_env({"QUILLMARSH_UPDATE_URL": self.server.url(feed),
                        "QM_STANDIN_LOG": windows_path_of_any(os.path.join(WORK, "standin.log"))})
        program = subprocess.Popen([os.path.join(ROOT, "scripts", "wine-run"),
                                    windows_path(os.path.join(DEFAULT_DIR, "Quillmarsh.exe"))],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        STARTED.append(program)
        return program

    def wait_until(self, what, seconds=90):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if what():
                return True
            time.sleep(0.5)
        return False

    def ready(self, size):
        """The verified installer, held in the updates folder (its balloon and item follow at once)
        once the check says it offered it; a file left by an earlier run is gone by then."""
        offered = self.wait_until(lambda: log_lines("updateCheck") == ['outcome=offered version=1.3.0 reason=""'])
        folder = os.path.join(DATA_DIR, "updates")
        time.sleep(1)  # the offer's turn on the UI thread
        return offered and os.path.isdir(folder) and [os.path.getsize(os.path.join(folder, n))
                                                      for n in os.listdir(folder)] == [size]

    def quit(self, program, *how):
        self.assertEqual(probe(*(how or ("close",))).returncode, 0)
        self.assertEqual(program.wait(timeout=60), 0)

    def assert_updated(self):
        self.assertTrue(self.wait_until(lambda: (registry_values(UNINSTALL_KEY) or {}).get(
            "DisplayVersion", ("", ""))[1] == NEWER_VERSION, 120), "the installer ran")
        # Done once nothing but the program it may start again runs.
        self.assertTrue(self.wait_until(lambda: {ntpath.basename(p) for p in programs_running()} <= {"Quillmarsh.exe"}),
                        programs_running())
        self.assertEqual(version_strings(os.path.join(DEFAULT_DIR, "Quillmarsh.exe"))["ProductVersion"], NEWER_VERSION)
        entry = registry_values(UNINSTALL_KEY)
        self.assertEqual({k: v for k, v in entry.items() if k not in ("DisplayVersion", "EstimatedSize")},
                         {k: v for k, v in self.before[1].items() if k not in ("DisplayVersion", "EstimatedSize")})
        with open(os.path.join(DATA_DIR, "window.json")) as f:
            self.assertEqual(f.read(), '{"tipShown":true}')
        self.assertTrue(os.path.isdir(os.path.join(DATA_DIR, "EBWebView")))
        self.assertEqual([os.path.exists(link) for link in (START_MENU_LINK, DESKTOP_LINK)], self.before[2])

    def update_and_quit(self, *how):
        """The newer installer served with its feed, found and made ready, then the program quit."""
        program = self.make_ready()
        self.quit(program, *how)
        self.assert_updated()
        relaunch = "yes" if how == ("tray", RESTART_TO_UPDATE) else "no"
        self.assertEqual(log_lines("update")[:1], [f'step=installerStarted version=1.3.0 relaunch={relaunch} reason=""'])

    def test_quitting_installs_the_ready_update(self):
        self.update_and_quit()

    def test_restart_to_update_starts_the_new_program(self):
        # Open, Mini window, Fullscreen, Hide, Save diagnostics, then the update item just above Quit.
        self.update_and_quit("tray", RESTART_TO_UPDATE)
        # The new program has the real loader again and, with no runtime here, asks for it.
        self.assertEqual(answer_consent()["expected text"], "yes", "the new program started")

    def make_ready(self):
        """The newer installer served, found and made ready; the running program."""
        setup = newer_setup()
        with open(setup, "rb") as f:
            body = f.read()
        name = os.path.basename(setup)
        program = self.start({"/update.json": feed_for(NEWER_VERSION, name, body), "/" + name: body})
        self.assertTrue(self.ready(len(body)), (self.server.requests, log_lines("updateCheck")))
        return program

    def assert_nothing_left_running(self):
        """Waits for what the program started to end: an installer it started would have done its work."""
        self.assertTrue(self.wait_until(lambda: not programs_running(), 120), programs_running())

    def assert_unchanged(self):
        self.assert_nothing_left_running()
        self.assertEqual(folder_bytes(DEFAULT_DIR), self.before[0])
        self.assertEqual(registry_values(UNINSTALL_KEY), self.before[1])

    def test_no_installer_while_another_setup_runs_the_policy_forbids_or_windows_ends_the_session(self):
        def setup_running():
            return hold_mutex(SETUP_MUTEX)

        def policy_off():  # as text, and set after the update was made ready
            wine("reg", "add", POLICY_KEY, "/v", "AutoUpdate", "/t", "REG_SZ", "/d", "0", "/f", check=True)

        cases = [("another setup is running", setup_running, ("close",)),
                 ("updating is turned off", policy_off, ("close",)),
                 ("Windows is ending the session", lambda: None, ("endsession",))]
        for reason, meanwhile, how in cases:
            with self.subTest(reason):
                stop_started()
                shutil.rmtree(os.path.join(DATA_DIR, "logs"), ignore_errors=True)
                program = self.make_ready()
                holder = meanwhile()
                self.quit(program, *how)
                self.assert_unchanged()
                self.assertEqual(log_lines("update"),
                                 [f'step=installerNotStarted version=1.3.0 relaunch=no reason="{reason}"'])
                if holder:
                    release(holder)
                wine("reg", "delete", POLICY_KEY, "/f")
                self.server.close()
                self.server = None

    def test_restart_while_another_setup_runs_keeps_the_game_and_the_update(self):
        program = self.make_ready()
        holder = hold_mutex(SETUP_MUTEX)
        self.assertEqual(probe("tray", RESTART_TO_UPDATE).returncode, 0)
        self.assertEqual(answer_box("Quillmarsh"), "Another Quillmarsh installer or uninstaller is running. "
                                                   "Quillmarsh 1.3.0 can be installed once it has finished.")
        self.assertIsNone(program.poll(), "the game goes on")
        release(holder)
        self.quit(program)  # the next quit installs it
        self.assert_updated()

    def test_restart_to_update_brings_the_game_back_when_the_install_fails(self):
        program = self.make_ready()
        holder = hold_file(os.path.join(DEFAULT_DIR, "WebView2Loader.dll"))  # as a scanner may
        self.quit(program, "tray", RESTART_TO_UPDATE)
        self.assertEqual(log_lines("update"), ["step=installerStarted version=1.3.0 relaunch=yes reason=\"\""])
        # The installer gives up and starts the installed program again: the same version.
        self.assertTrue(self.wait_until(lambda: len(log_lines("start")) == 2, 60), log_lines("start"))
        release(holder)
        self.assertEqual(version_strings(os.path.join(DEFAULT_DIR, "Quillmarsh.exe"))["ProductVersion"], VERSION)
        self.assertEqual(registry_values(UNINSTALL_KEY), self.before[1])
        self.assertEqual(probe("close").returncode, 0)
        self.assertTrue(self.wait_until(lambda: log_lines("exit")[-1:] == ["status=0"] and len(log_lines("exit")) == 2))

    def test_every_refused_update_leaves_the_installation_as_it_was(self):
        setup = newer_setup()
        with open(setup, "rb") as f:
            good = f.read()
        name = os.path.basename(setup)
        with open(resigned(setup, os.path.join(WORK, "other-signer.exe"), other_signer_pfx(), "other pass"), "rb") as f:
            other = f.read()
        with open(resigned(setup, os.path.join(WORK, "unsigned.exe")), "rb") as f:
            unsigned = f.read()
        with open(signed_setup(), "rb") as f:
            older = f.read()
        with open(resigned(setup, os.path.join(WORK, "imposter.exe"), imposter_pfx(), "imposter pass"), "rb") as f:
            imposter = f.read()
        with open(os.path.join(NEWER + ".stage", "Quillmarsh.exe"), "rb") as f:
            program = f.read()  # our own signed program of the newer version, offered as the installer

        def truncated(h):
            h.send_response(200)
            h.send_header("Content-Length", str(len(good)))
            h.end_headers()
            h.wfile.write(good[: len(good) // 2])
            h.close_connection = True

        def redirect(h):
            h.send_response(302)
            h.send_header("Location", "ftp://127.0.0.1/update.json")
            h.end_headers()

        def fails(h):
            h.send_error(500)

        def silent(h):
            time.sleep(45)

        not_ours = "the file is not signed by the expected publisher"
        block = "its version block does not name this product's installer of that version"
        turned_off = 'outcome="not made" version="" reason="updating is turned off"'
        refused = 'outcome=refused version=1.3.0 reason="{}"'.format
        cases = [  # (name, routes, feed path, the request that shows the check has run, the check's log line)
            ("other signer", {"/update.json": feed_for(NEWER_VERSION, name, other), "/" + name: other}, "/" + name,
             refused(not_ours)),
            ("our subject from another issuer", {"/update.json": feed_for(NEWER_VERSION, name, imposter),
                                                 "/" + name: imposter}, "/" + name, refused(not_ours)),
            ("our newer program as the installer", {"/update.json": feed_for(NEWER_VERSION, name, program),
                                                    "/" + name: program}, "/" + name, refused(block)),
            ("wrong hash", {"/update.json": feed_for(NEWER_VERSION, name, good, "0" * 64), "/" + name: good},
             "/" + name, refused("the file's SHA-256 differs from the published one")),
            ("policy", {"/update.json": feed_for(NEWER_VERSION, name, good), "/" + name: good}, None, turned_off),
            ("policy as text", {"/update.json": feed_for(NEWER_VERSION, name, good), "/" + name: good}, None,
             turned_off),
            ("unsigned", {"/update.json": feed_for(NEWER_VERSION, name, unsigned), "/" + name: unsigned}, "/" + name,
             refused(not_ours)),
            ("truncated", {"/update.json": feed_for(NEWER_VERSION, name, good), "/" + name: truncated}, "/" + name,
             refused("the transfer failed or was too large")),
            ("older installer", {"/update.json": feed_for(NEWER_VERSION, name, older), "/" + name: older},
             "/" + name, refused(block)),
            ("500", {"/update.json": fails}, "/update.json", 'outcome="no answer" version="" reason=""'),
            ("no answer", {"/update.json": silent}, "/update.json", 'outcome="no answer" version="" reason=""'),
            ("redirect to another scheme", {"/update.json": redirect}, "/update.json",
             'outcome="no answer" version="" reason=""'),
        ]
        for case, routes, shown_by, logged in cases:
            with self.subTest(case):
                stop_started()
                shutil.rmtree(os.path.join(DATA_DIR, "logs"), ignore_errors=True)
                if case.startswith("policy"):
                    kind, off = ("REG_SZ", "0") if case == "policy as text" else ("REG_DWORD", "0")
                    wine("reg", "add", POLICY_KEY, "/v", "AutoUpdate", "/t", kind, "/d", off, "/f", check=True)
                    wine("reg", "add", SETTINGS_KEY, "/v", "AutoUpdate", "/t", "REG_DWORD", "/d", "1", "/f",
                         check=True)
                program = self.start(routes)
                if shown_by:
                    self.assertTrue(self.wait_until(lambda: shown_by in self.server.requests, 120),
                                    self.server.requests)
                    self.assertTrue(self.wait_until(lambda: log_lines("updateCheck")), "the check is logged")
                else:
                    self.assertTrue(self.wait_until(lambda: log_lines("updateCheck")), "the check is logged")
                    self.assertEqual(self.server.requests, [], "nothing fetched under the policy")
                self.assertEqual(log_lines("updateCheck"), [logged])
                self.quit(program)
                self.assert_nothing_left_running()
                self.assertEqual(folder_bytes(DEFAULT_DIR), self.before[0])
                self.assertEqual(registry_values(UNINSTALL_KEY), self.before[1])
                updates = os.path.join(DATA_DIR, "updates")
                self.assertEqual(os.listdir(updates) if os.path.isdir(updates) else [], [], "nothing kept")
                self.server.close()
                self.server = None
                if case.startswith("policy"):
                    wine("reg", "delete", POLICY_KEY, "/f")

def windows_path_of_any(path):
    """A Windows path for any Linux path: drive C inside the prefix, Z: for the rest."""
    path = os.path.abspath(path)
    if path.startswith(os.path.join(PREFIX, "drive_c") + os.sep):
        return windows_path(path)
    if path.startswith(os.path.join(HOME, "Desktop") + os.sep):
        return windows_path(os.path.join(USER_DIR, "Desktop", os.path.relpath(path, os.path.join(HOME, "Desktop"))))
    return "Z:" + path.replace("/", "\\")


# Which tests each shard runs (classes, or Class.test_name), balanced by their measured times (each
# run prints them): make test runs the shards side by side, each in a Wine prefix and display of its own.
LONGEST = "test_every_refused_update_leaves_the_installation_as_it_was"  # alone, as long as a shard
SHARDS = {
    "refusals": [f"Updates.{LONGEST}"],
    "updates": [f"Updates.{name}" for name in unittest.defaultTestLoader.getTestCaseNames(Updates) if name != LONGEST],
    "setup": ["Dist", "Installer", "Pages", "InstalledCopy", "Signatures"],  # the last two share one installation
}


class TimedResult(unittest.TextTestResult):
    """Says how long each test took, the figures the shards are balanced by."""

    def startTest(self, test):
        self.started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.started:.0f} s)")


def iterate(suite):
    """The tests of a suite, nested suites opened."""
    for test in suite:
        yield from iterate(test) if isinstance(test, unittest.TestSuite) else [test]


def main():
    if sys.argv[1:] == ["--prepare"]:
        prepare()
        return
    if sys.argv[1:] == ["--shards"]:
        print(" ".join(SHARDS))
        return
    runner = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult)
    if SHARD is None:
        prepare()
        unittest.main(testRunner=runner)
    if SHARD not in SHARDS:
        sys.exit(f"installer_test.py: no shard {SHARD!r}; the shards are {', '.join(SHARDS)}")
    # A test in no shard would never run under make test.
    loader, module = unittest.defaultTestLoader, sys.modules[__name__]
    every = sorted(test.id() for test in iterate(loader.loadTestsFromModule(module)))
    sharded = sorted(test.id() for names in SHARDS.values() for test in iterate(loader.loadTestsFromNames(names, module)))
    if sharded != every:
        sys.exit(f"installer_test.py: SHARDS must name every test once; it differs in {set(sharded) ^ set(every)} "
                 f"or names one twice")
    unittest.main(argv=[sys.argv[0], *sys.argv[1:], *SHARDS[SHARD]], testRunner=runner)


if __name__ == "__main__":
    main()
