# Sourced by the tests of the real window.
#
# in_display SCRIPT: runs SCRIPT with bash on a virtual screen of its own,
# inside a session bus of its own where dbus-run-session is installed; where
# it is not, the script is kept off any other session's bus.
in_display() {
  local runner=(bash -c)
  if command -v dbus-run-session >/dev/null; then
    runner=(dbus-run-session -- bash -c)
  else
    unset DBUS_SESSION_BUS_ADDRESS
  fi
  xvfb-run -a -s "-screen 0 1600x900x24" "${runner[@]}" "$1"
}
