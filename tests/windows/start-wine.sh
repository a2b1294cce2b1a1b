#!/usr/bin/env bash
# Readies wine for the Windows tests, before the first of them: the prefix
# made and a wineserver up, so each test program starts in a fraction of a
# second. The server and the first program are started detached, with all
# their input and output on /dev/null: a helper of wine's that kept CTest's
# pipes open would hold the first test until its timeout.
#
# WINEPREFIX must be set (the windows preset sets build-windows/wine; the
# test command a temporary folder): without it wine makes ~/.wine. A server
# already running for the prefix (the test command's) is kept as it is;
# one started here ends a minute after its last program.
set -u
if [ -z "${WINEPREFIX:-}" ]; then
    echo "WINEPREFIX is not set: wine would make its prefix in the home folder" >&2
    exit 1
fi
mkdir -p "$WINEPREFIX"
wineserver -p60 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
echo "wine ready in $WINEPREFIX"
