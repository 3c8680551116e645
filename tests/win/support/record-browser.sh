#!/bin/sh
# Stands in for the user's browser under Wine (handlers_test registers it as Wine's browser):
# appends each argument it is started with, one per line, to C:\opened-by-browser.txt of the
# prefix. The Windows environment does not reach it, so the place is fixed.
for arg in "$@"; do printf '%s\n' "$arg" >> "$WINEPREFIX/drive_c/opened-by-browser.txt"; done
