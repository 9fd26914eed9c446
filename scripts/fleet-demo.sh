#!/usr/bin/env bash
# Plays another device of the person against `make run-fleet`'s machines:
#   ask          a keyed device "tablet" asks to use the fleet, on B
#   approve      approves this client's own ask on B and C and preauthorizes its key on C
#   machine-ask  a machine "lab" asks to join the fleet, on B
#   waits        another member shares a skill and an MCP server; B's report waits for their
#                approval and a key
#   hold C       C's front turns every connection away, as a machine out of reach
#   release C    C's front answers again
set -uo pipefail
cd "$(dirname "$0")/.."
NODE_PATH="$PWD/e2e/node_modules" exec node scripts/fleet-demo.cjs "$@"
