#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the quick
# start need, and generates the locales the tests use.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    build-essential cmake clang tcl8.6 tcl8.6-dev libdb5.3-dev db5.3-util \
    libfcgi-dev libfcgi-bin libcrypt-dev libmd-dev libgtest-dev bison \
    libxapian-dev \
    nginx-light spawn-fcgi curl locales util-linux procps \
    chromium chromium-driver python3-selenium libsqlite3-dev fortunes >/dev/null
# Locales for the collation tests.
for loc in en_US.ISO-8859-1:en_US:ISO-8859-1 de_DE.ISO-8859-1:de_DE:ISO-8859-1 en_US.UTF-8:en_US:UTF-8; do
    name=${loc%%:*}; rest=${loc#*:}; src=${rest%%:*}; cs=${rest#*:}
    if ! locale -a 2>/dev/null | grep -qix "$(echo "$name" | sed 's/ISO-8859-1/iso88591/;s/UTF-8/utf8/')"; then
        $SUDO localedef -i "$src" -f "$cs" "$name" >/dev/null 2>&1 || true
    fi
done
