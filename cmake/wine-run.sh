#!/bin/sh
# Runs a Windows program under Wine without a display, in a Wine prefix of
# its own inside the build folder. Wine's server and its helper processes are
# started once and detached from the caller's pipes, so that a test runner
# reading the program's output sees that output end when the program ends.
#   wine-run.sh BUILD-FOLDER PROGRAM [ARGUMENT...]
#   wine-run.sh BUILD-FOLDER --stop
set -eu
state="$1/wine"
shift
mkdir -p "$state/home"
export WINEPREFIX="$state/prefix"
export HOME="$state/home"
export WINEDEBUG=-all
export WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=d;mshtml=d'
# Wine takes its code pages from the locale: ANSI 1252, console 437 unless
# TW_WINE_LOCALE names another locale (ru_RU.UTF-8 gives ANSI 1251), which
# need not be installed.
export LC_ALL="${TW_WINE_LOCALE:-C.UTF-8}"
unset DISPLAY WAYLAND_DISPLAY

if [ "${1-}" = --stop ]; then
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  exit 0
fi

(
  flock 9
  # The server stays 60 s after its last program, so that the test programs
  # of one run share it; exit status 0 means it was not running yet.
  # Nothing started here may keep the lock's descriptor.
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    if [ ! -f "$state/booted" ]; then
      wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
      touch "$state/booted"
    fi
    # The helper processes, the desktop process among them (the first beep
    # starts it), start with this program, away from our pipes.
    wine rundll32.exe user32.dll,MessageBeep </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$state/lock"

exec wine "$@"
