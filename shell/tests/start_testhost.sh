# Sourced by the black-box tests: starts the test host given as $1 on a fresh
# data folder and sets `work` (the scratch folder), `pid`, `port` and `base`,
# with the helpers of testhost_lib.sh. The host is stopped and the folder
# removed when the test ends.
host_bin="$1"
source "$(dirname "${BASH_SOURCE[0]}")/testhost_lib.sh"
scratch
start_host "$work/out" "$work/err"
