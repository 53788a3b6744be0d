#!/usr/bin/env bash
# The package's postinst and postrm against what an administrator may have under /etc/opt, run
# for real inside a private mount namespace whose /etc and /var/lib are empty scratch folders
# (so nothing of this machine is touched). The postinst never leaves the package unconfigured
# over something in its way, and the postrm removes exactly what the postinst made.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debian=$(cd "$here/../../debian" && pwd)
if [ -z "${IN_PRIVATE_MOUNTS:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
    echo "needs root and mount namespaces"
    exit 77
  fi
  exec unshare -m env IN_PRIVATE_MOUNTS=1 bash "$0" "$@"
fi
mount --make-rprivate /

manifest=/usr/share/orvane-helper/native-messaging-hosts/com.kestrineproject.helper.json
chrome_link=/etc/opt/chrome/native-messaging-hosts/com.kestrineproject.helper.json
edge_link=/etc/opt/edge/native-messaging-hosts/com.kestrineproject.helper.json
failures=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# What is under /etc, one line per entry: its path, its type, and a link's target.
listing() {
  find /etc -mindepth 1 2>/dev/null | sort | while IFS= read -r p; do
    if [ -L "$p" ]; then echo "$p -> $(readlink "$p")"; elif [ -d "$p" ]; then echo "$p/"; else echo "$p"; fi
  done
}

# run_case NAME SETUP EXPECTED_MESSAGE CHROME_LINKED EDGE_LINKED
run_case() {
  case_name=$1
  mount -t tmpfs scratch /etc
  mount -t tmpfs scratch /var/lib
  eval "$2"
  local before
  before=$(listing)
  local err
  err=$(sh "$debian/orvane-helper.postinst" configure 2>&1 >/dev/null)
  local status=$?
  [ $status = 0 ] || fail "postinst exited $status: $err"
  if [ -n "$3" ]; then
    case $err in *"$3"*) ;; *) fail "postinst said '$err', not '$3'" ;; esac
  else
    [ -z "$err" ] || fail "postinst said '$err'"
  fi
  [ "$4" = no ] || [ "$(readlink "$chrome_link")" = "$manifest" ] || fail "no Chrome link"
  [ "$5" = no ] || [ "$(readlink "$edge_link")" = "$manifest" ] || fail "no Edge link"
  # Configured again (an upgrade): nothing more is made, nothing fails.
  sh "$debian/orvane-helper.postinst" configure >/dev/null 2>&1 || fail "a second configure failed"
  sh "$debian/orvane-helper.postrm" remove || fail "postrm exited $?"
  local after
  after=$(listing)
  [ "$after" = "$before" ] || fail "after remove /etc holds
$after
instead of
$before"
  [ ! -e /var/lib/orvane-helper ] || fail "/var/lib/orvane-helper left behind"
  umount /var/lib
  umount /etc
}

run_case "no /etc/opt at all" "" "" yes yes
run_case "an empty /etc/opt" "mkdir /etc/opt" "" yes yes
run_case "/etc/opt/chrome is a link to nothing" \
  "mkdir /etc/opt && ln -s /nowhere /etc/opt/chrome" "/etc/opt/chrome is not a folder" no yes
run_case "native-messaging-hosts is a plain file" \
  "mkdir -p /etc/opt/chrome && echo admin > /etc/opt/chrome/native-messaging-hosts" \
  "/etc/opt/chrome/native-messaging-hosts is not a folder" no yes
run_case "empty folders an administrator made" \
  "mkdir -p /etc/opt/chrome/native-messaging-hosts /etc/opt/edge" "" yes yes
run_case "a link to a folder an administrator made" \
  "mkdir -p /etc/opt /etc/chrome-elsewhere && ln -s /etc/chrome-elsewhere /etc/opt/chrome" "" yes yes
run_case "a manifest of the administrator's own at our name" \
  "mkdir -p /etc/opt/chrome/native-messaging-hosts && echo '{}' > $chrome_link" "" no yes

if [ $failures -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "maintainer scripts: all cases pass"
