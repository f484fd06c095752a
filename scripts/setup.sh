#!/usr/bin/env bash
# Installs every Debian and npm package the build and the tests need.
# Safe to run again; needs root (or sudo) for apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev ca-certificates libbrotli-dev brotli nlohmann-json3-dev
  libx11-dev libxext-dev libxtst-dev libxfixes-dev libxres-dev libxrandr-dev libxi-dev
  libatspi2.0-dev at-spi2-core
  libgtest-dev libgmock-dev
  xvfb xauth openbox xcompmgr xdotool xclip x11-utils imagemagick procps desktop-file-utils
  dbus dbus-x11 fonts-noto-cjk python3 openssl
  # Applications the end-to-end capture tests drive.
  mousepad gnome-text-editor featherpad xfce4-terminal xterm rxvt-unicode libreoffice-writer libreoffice-calc
  libreoffice-gtk3
  # The keymap tools of the copy and paste key tests.
  x11-xkb-utils
  # Clipboard managers of the paste-back tests, and a tray for xfce4-clipman's icon.
  xfce4-clipman copyq trayer
  # Xfce's window manager for the tray tests (which use the same XEmbed tray).
  xfwm4
  # ss, to find the sockets of the applications the tests end.
  iproute2
  # The Korean input method the pop-up's key tests type with.
  ibus ibus-hangul ibus-gtk3
)

missing=()
# The machine's own Node.js (with its npm) is kept; Debian's is only a fallback.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f pages/package-lock.json ]; then
  (cd pages && npm ci --no-audit --no-fund)
fi
