#!/usr/bin/env python3
"""Every include in src/ runs downhill: a folder includes only the folders its row names.

    check_layers.py [SRC]    prints each include that runs the wrong way; exit 1 if any

app composes everything; shell and page are the features around the window and in the page;
webview and launch are platform services; ground, i18n and text are the floor. A folder missing
from the table is an error too, so a new folder has to take its place here first. COM objects are
owned through webview/com.h's adopt and queryAs: MinGW's ComPtr::Attach adds a reference of its
own and ComPtr::As needs __uuidof, which does not link for WebView2's interfaces.
"""
import os
import re
import sys

MAY_INCLUDE = {
    "app": {"shell", "page", "webview", "launch", "update", "ground", "i18n", "text"},
    "shell": {"webview", "ground", "i18n", "text"},
    "page": {"shell", "webview", "ground", "i18n", "text"},
    "launch": {"webview", "update", "ground", "i18n", "text"},
    "update": {"ground", "i18n", "text"},
    "webview": {"ground", "text"},
    "ground": {"text"},
    "i18n": {"text"},
    "text": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.M)
FORBIDDEN = re.compile(r"\.(Attach|As)\(")


def problems(src):
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in MAY_INCLUDE:
            yield f"{folder}/: a folder without a row in the table of layers"
            continue
        for dirpath, _, names in os.walk(path):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                file = os.path.join(dirpath, name)
                text = open(file, encoding="utf-8").read()
                rel = os.path.relpath(file, src)
                for target in INCLUDE.findall(text):
                    if target != folder and target not in MAY_INCLUDE[folder]:
                        yield f"{rel} includes {target}/, above or beside {folder}/"
                for m in FORBIDDEN.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    yield f"{rel}:{line}: ComPtr::{m.group(1)} (use adopt or queryAs from webview/com.h)"


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    found = list(problems(src))
    for p in found:
        print(p)
    print(f"layers: {len(found)} wrong-way include(s)" if found else "layers: every include runs downhill")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
