#!/usr/bin/env bash
# Installs what Qev needs, builds it and runs the system on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x scripts/demo.sh ]; then
  exec bash scripts/demo.sh
fi
# Until the end-to-end demo exists, show what the engine offers.
exec build/engine/qevEngine --help
