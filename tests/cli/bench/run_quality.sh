#!/bin/sh
# The quality verdict on the software GPU: every scene at the default size.
# Arguments: the tool, the lavapipe UUID script, the multiplier, real frames.
set -eu
uuid=$("$2")
exec "$1" fgtest --gpu "$uuid" --scene all -m "$3" --frames "$4"
