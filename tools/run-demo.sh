#!/usr/bin/env bash
# Builds the demonstration program and runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-deps.sh"
cd "$root"
cmake --preset default
cmake --build --preset default --target Troupeview
exec "$root/build/default/app/Troupeview" "$@"
