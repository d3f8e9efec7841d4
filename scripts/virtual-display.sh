#!/usr/bin/env bash
# Runs a command under a virtual X display of its own, for the suites that make Windows Forms windows.
#
# -noreset: by default the X server resets once its last client has gone, and the reset drops every client
# still in its connection handshake. The suites start and end test processes by the hundred, in parallel, so
# now and then one opens the display just as the last other one closes it, and Windows Forms then fails
# with "Could not open display" (or an entry answers 1172 carrying that text).
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
