# Shared by the benchmark scripts: a private Xvfb for the run.
start_xvfb() {  # start_xvfb WIDTHxHEIGHT
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
}
