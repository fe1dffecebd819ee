#!/usr/bin/env bash
# The application's main job: two devices on this machine, in a private
# network namespace, find each other and talk.
set -euo pipefail
build=${1:-build/debug}
exec "$build/app/walkie-talkie" --demo
