#!/usr/bin/env bash
# The program as a native Wayland client: a headless sway on a private runtime
# folder (no X display), a private session bus with a portal stand-in per test.
set -uo pipefail
cd "$(dirname "$0")/../.."
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK GDK_BACKEND
exec python3 -m unittest discover -s tests/wayland -p 'test_*.py' -v
