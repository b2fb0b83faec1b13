#!/usr/bin/env bash
# Installs what Qev needs, builds it and runs the system on this machine
# (see scripts/demo.sh).
set -euo pipefail
exec bash "$(dirname "$0")/demo.sh" "$@"
