#!/usr/bin/env bash
# Installs the udev rules that give the lab's users access to the counters (USB CDC and HID)
# and keep ModemManager away from them. Run it by hand, as root, once per machine.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rules="70-zyn-counters.rules"
target="/etc/udev/rules.d/${rules}"

if [ "$(id -u)" -ne 0 ]; then
  echo "Run as root: sudo $0" >&2
  exit 1
fi

install -m 0644 "${here}/${rules}" "${target}"
echo "Installed ${target}"
if command -v udevadm >/dev/null 2>&1; then
  udevadm control --reload-rules
  udevadm trigger --subsystem-match=tty --subsystem-match=hidraw
  echo "udev rules reloaded; plug the counters in again if they were attached."
else
  echo "udevadm not found: the rules take effect once udev runs." >&2
fi
