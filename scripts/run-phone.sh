#!/usr/bin/env bash
# The phone app in a headed Chromium at 400 by 800, on the development daemon that
# scripts/run-client.sh starts on 9700; PHONE_QR=<link> gives its camera that link's QR.
set -euo pipefail
cd "$(dirname "$0")/../e2e"
exec npx playwright test -c phone/playwright.phone.config.ts
