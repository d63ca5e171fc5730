#!/bin/sh
# Runs a program and writes its exit status to a file when it ends. WebKitWebDriver starts the app
# and reaps it itself, so this is how a test learns how the app ended. The subshell that waits for
# the program outlives this shell should the driver kill it when the session ends.
# Usage: record_exit.sh STATUS_FILE PROGRAM [ARGS...]
status_file=$1
shift
(
  "$@"
  echo $? >"$status_file.part" && mv "$status_file.part" "$status_file"
) &
wait $!
