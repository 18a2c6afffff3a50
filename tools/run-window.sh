#!/usr/bin/env bash
# Starts the window. Without a display, starts it on a virtual one (Xvfb) instead of letting
# Qt abort for want of a platform plugin.
set -euo pipefail

program="$1"
shift
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$program" "$@"
fi
echo "No display found: starting the window on a virtual display (xvfb-run)." >&2
exec xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$@"
