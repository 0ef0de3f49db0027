#!/usr/bin/env bash
# Starts the app for WebDriver and records its exit code for the test.
"$TOLVANE_APP" "$@"
code=$?
echo "$code" > "$TOLVANE_EXIT_FILE"
exit "$code"
