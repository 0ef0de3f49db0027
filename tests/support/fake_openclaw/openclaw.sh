#!/bin/sh
# A stand-in for the `openclaw` tool whose answers a test scripts through files.
#
# The scenario folder is FAKE_OPENCLAW_DIR (the test helper writes its path into the copy it
# installs). For a run with arguments A B ... (a leading `--no-color` skipped), the first
# existing folder of
#   cases/<A_B>  cases/<A>  default
# (characters other than letters, digits, "-" and "." written as "_") decides what happens; when
# that folder has a subfolder run<k>, the k-th run (from 0) of that case answers from it instead:
#   early_stdout bytes written to standard output right at the start (before any waiting)
#   lines        "<seconds>\t<stdout|stderr>\t<text>" per line: each text written as a line to
#                that stream after that pause, at the start
#   record_stdin when present, standard input is read to its end into the record's stdin_bytes
#   creates      paths, one a line: each file (and its folders) created before the output
#   rewrites     a path to a JSON object file (such as openclaw.json): copied first (then the
#                run writes `loaded` into its record), and after the waiting and sleeping written
#                back whole with "fakeTool": true added, as the real tool writes back the
#                configuration it loaded
#   wait_for     a path: wait until it exists first
#   sleep        seconds to sleep first
#   stderr       bytes written to standard error (before stdout)
#   stdout       bytes written to standard output
#   exit         the exit code (0 when missing)
#   spawn_child  when present, a background `sleep` is left in the process group
#   ignore_term  when present, SIGTERM is ignored (by this process and what it runs)
#   listen       a port (0: any free one): listen on 127.0.0.1 until killed; the bound port
#                is written to gateway.port
# Every run is recorded in calls/<n>/: argv (NUL-separated), env (`env -0`), cwd, stdin (what
# fd 0 is), pgid and, last, pid.

FAKE_OPENCLAW_DIR="${FAKE_OPENCLAW_DIR:-@FAKE_OPENCLAW_DIR@}"
dir="$FAKE_OPENCLAW_DIR"

mkdir -p "$dir/calls"
n=0
while ! mkdir "$dir/calls/$n" 2>/dev/null; do n=$((n + 1)); done
rec="$dir/calls/$n"
for a in "$@"; do printf '%s\0' "$a"; done >"$rec/argv"
env -0 >"$rec/env"
pwd >"$rec/cwd"
readlink /proc/$$/fd/0 >"$rec/stdin" 2>/dev/null
cut -d" " -f5 /proc/$$/stat >"$rec/pgid" 2>/dev/null
echo $$ >"$rec/pid"

key() { printf '%s' "$*" | tr -c 'A-Za-z0-9.-' '_'; }
w1="$1"
w2="$2"
words=$#
if [ "$1" = "--no-color" ]; then
  w1="$2"
  w2="$3"
  words=$((words - 1))
fi
case_dir="$dir/default"
if [ $words -ge 1 ] && [ -d "$dir/cases/$(key "$w1")" ]; then case_dir="$dir/cases/$(key "$w1")"; fi
if [ $words -ge 2 ] && [ -d "$dir/cases/$(key "$w1" "$w2")" ]; then case_dir="$dir/cases/$(key "$w1" "$w2")"; fi
# Which run of this case this is, counted across runs (mkdir is atomic).
k=0
mkdir -p "$case_dir/.runs" 2>/dev/null
while ! mkdir "$case_dir/.runs/$k" 2>/dev/null; do k=$((k + 1)); done
if [ -d "$case_dir/run$k" ]; then case_dir="$case_dir/run$k"; fi

if [ -f "$case_dir/ignore_term" ]; then trap '' TERM; fi
if [ -f "$case_dir/spawn_child" ]; then
  sleep 1000 </dev/null >/dev/null 2>&1 &
  echo $! >"$rec/child_pid"
fi
if [ -f "$case_dir/early_stdout" ]; then cat "$case_dir/early_stdout"; fi
if [ -f "$case_dir/lines" ]; then
  tab="$(printf '\t')"
  while IFS="$tab" read -r pause stream text; do
    sleep "$pause"
    if [ "$stream" = stderr ]; then printf '%s\n' "$text" >&2; else printf '%s\n' "$text"; fi
  done <"$case_dir/lines"
fi
if [ -f "$case_dir/record_stdin" ]; then cat >"$rec/stdin_bytes"; fi
if [ -f "$case_dir/rewrites" ]; then
  config="$(cat "$case_dir/rewrites")"
  cp "$config" "$rec/config" && : >"$rec/loaded"
fi
if [ -f "$case_dir/wait_for" ]; then
  until [ -e "$(cat "$case_dir/wait_for")" ]; do sleep 0.05; done
fi
if [ -f "$case_dir/sleep" ]; then sleep "$(cat "$case_dir/sleep")"; fi
if [ -f "$rec/loaded" ]; then
  sed '1s/{/{"fakeTool":true,/' "$rec/config" >"$config.fake-tool" && mv "$config.fake-tool" "$config"
fi
if [ -f "$case_dir/creates" ]; then
  while IFS= read -r f; do mkdir -p "$(dirname "$f")" && : >"$f"; done <"$case_dir/creates"
fi
if [ -f "$case_dir/stderr" ]; then cat "$case_dir/stderr" >&2; fi
if [ -f "$case_dir/stdout" ]; then cat "$case_dir/stdout"; fi

if [ -f "$case_dir/listen" ]; then
  exec perl -MIO::Socket::INET -e '
    $| = 1;
    my ($port, $out) = @ARGV;
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $port,
                                  Listen => 16, ReuseAddr => 1, Proto => "tcp")
      or die "listen: $!\n";
    open(my $f, ">", "$out.tmp") or die "port file: $!\n";
    print $f $s->sockport(); close($f); rename("$out.tmp", $out);
    print STDOUT "fake gateway listening on ", $s->sockport(), "\n";
    while (my $c = $s->accept()) { close($c); }
  ' "$(cat "$case_dir/listen")" "$dir/gateway.port"
fi

code=0
if [ -f "$case_dir/exit" ]; then code="$(cat "$case_dir/exit")"; fi
exit "$code"
