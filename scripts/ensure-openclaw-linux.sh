#!/bin/sh
# Installs, initialises or upgrades the OpenClaw command-line tool for the current user.
#
#   -OnboardAuthChoice <choice>  auth choice for `openclaw onboard` (default: skip)
#   -SkipHealth                  onboard without waiting for a running gateway
#   -SkipOnboard                 install or upgrade only
#   -Upgrade                     install the pinned release even when `openclaw` is found
#
# The tool goes into a per-user npm prefix whose bin/ the application searches as well. Its whole
# dependency tree comes from the lockfile in openclaw-pin/ beside this script (`npm ci`): ranges
# left to float have broken installs on a dependency released the day before. Node.js and npm are
# used as found; when none is usable the application brings its own before it runs this script
# and puts it first on PATH.
# A line "[ensure-openclaw] ui=<key>" tells the first-run wizard which step has been reached.
# Exit codes: 0 done, 6 Node.js 22.14 or newer (with npm) must be installed by hand, else failed.
set -eu

OPENCLAW_PACKAGE='openclaw@2026.5.7'
NODE_MIN_MAJOR=22
NODE_MIN_MINOR=14
EXIT_NODE_REQUIRED=6

ui() { printf '[ensure-openclaw] ui=%s\n' "$1"; }
say() { printf '[ensure-openclaw] %s\n' "$1"; }
die() {
  printf '[ensure-openclaw] %s\n' "$1" >&2
  exit "${2:-1}"
}

auth_choice=skip
skip_health=0
skip_onboard=0
upgrade=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    -OnboardAuthChoice)
      [ "$#" -ge 2 ] || die "-OnboardAuthChoice 缺少取值 / -OnboardAuthChoice needs a value" 2
      auth_choice=$2
      shift 2
      ;;
    -SkipHealth)
      skip_health=1
      shift
      ;;
    -SkipOnboard)
      skip_onboard=1
      shift
      ;;
    -Upgrade)
      upgrade=1
      shift
      ;;
    *) die "未知参数 / unknown argument: $1" 2 ;;
  esac
done
# The choice becomes one argument of `openclaw onboard` and must never read as an option.
case "$auth_choice" in
  '' | -* | *[!A-Za-z0-9._-]*)
    die "无效的 -OnboardAuthChoice / invalid -OnboardAuthChoice: $auth_choice" 2
    ;;
esac

ui env_begin
case "${HOME:-}" in
  /*) ;;
  *) die "HOME 不是绝对路径 / HOME is not an absolute path" ;;
esac
prefix="$HOME/.openclaw-runtime/npm-global"
pin_dir="$(cd "$(dirname "$0")" && pwd)/openclaw-pin"
# Node.js and npm may have been put into the prefix by hand; the tool lands there.
case ":${PATH:-}:" in
  *":$prefix/bin:"*) ;;
  *) PATH="${PATH:+$PATH:}$prefix/bin" ;;
esac
export PATH
# npm reads a project's .npmrc from the working folder; the home folder has none of ours.
cd "$HOME"
ui env_path_ok

need_node() {
  say "$1"
  say "请安装 Node.js $NODE_MIN_MAJOR.$NODE_MIN_MINOR 或更新版本（含 npm）后重试 / Install Node.js $NODE_MIN_MAJOR.$NODE_MIN_MINOR or newer (with npm), then try again"
  ui node_required_manual
  exit "$EXIT_NODE_REQUIRED"
}

# A decimal number of at most nine digits, so the shell's arithmetic cannot overflow.
is_small_number() {
  case "$1" in
    '' | *[!0-9]* | ??????????*) return 1 ;;
  esac
  return 0
}

node_bin=$(command -v node 2>/dev/null || true)
[ -n "$node_bin" ] || need_node "未找到 Node.js / Node.js not found"
node_version=$("$node_bin" --version </dev/null 2>/dev/null || true)
node_release=${node_version#v}
node_major=${node_release%%.*}
node_rest=${node_release#*.}
node_minor=${node_rest%%.*}
case "$node_release" in
  *.*) ;;
  *) node_major= ;;
esac
if ! is_small_number "$node_major" || ! is_small_number "$node_minor"; then
  need_node "无法识别 Node.js 版本 / cannot read the Node.js version: $node_version ($node_bin)"
fi
if [ "$node_major" -lt "$NODE_MIN_MAJOR" ] ||
  { [ "$node_major" -eq "$NODE_MIN_MAJOR" ] && [ "$node_minor" -lt "$NODE_MIN_MINOR" ]; }; then
  need_node "Node.js 版本过旧 / Node.js is too old: $node_version ($node_bin)"
fi
npm_bin=$(command -v npm 2>/dev/null || true)
[ -n "$npm_bin" ] || need_node "未找到 npm / npm not found"
say "Node.js $node_version: $node_bin"
ui node_ok

openclaw_bin=$(command -v openclaw 2>/dev/null || true)
if [ "$upgrade" -eq 0 ] && [ -n "$openclaw_bin" ]; then
  say "openclaw 已安装 / openclaw is installed: $openclaw_bin"
  ui openclaw_already_installed
else
  ui stage_cli_install_begin
  for f in package.json package-lock.json; do
    [ -f "$pin_dir/$f" ] || die "未找到锁定文件 / lockfile missing: $pin_dir/$f"
  done
  mkdir -p "$prefix/bin"
  # A fresh folder beside the old install; it takes the old one's place only once npm is done.
  stage=$(mktemp -d "$prefix/.install-XXXXXX") || die "无法创建临时目录 / cannot create a folder in $prefix"
  previous=
  trap 'rm -rf "$stage" ${previous:+"$previous"}' EXIT
  cp "$pin_dir/package.json" "$pin_dir/package-lock.json" "$stage/"
  say "npm ci $OPENCLAW_PACKAGE → $prefix"
  ui running_official_install_ps1_wait
  (cd "$stage" && "$npm_bin" ci --no-audit --no-fund --no-update-notifier --loglevel=error \
    </dev/null) || die "npm ci 失败（退出码 $?）/ npm ci failed (exit code $?)"
  [ -f "$stage/node_modules/openclaw/openclaw.mjs" ] ||
    die "安装后未找到 openclaw / openclaw missing after npm ci"
  if [ -e "$prefix/lib" ]; then
    previous=$(mktemp -d "$prefix/.previous-XXXXXX") || die "无法创建临时目录 / cannot create a folder in $prefix"
    mv "$prefix/lib" "$previous/lib" || die "无法替换 / cannot replace $prefix/lib"
  fi
  if ! mv "$stage" "$prefix/lib"; then
    [ -z "$previous" ] || mv "$previous/lib" "$prefix/lib"
    die "无法替换 / cannot replace $prefix/lib"
  fi
  # Where a global npm install puts it, and where the application looks.
  ln -sfn ../lib/node_modules/openclaw/openclaw.mjs "$prefix/bin/openclaw" ||
    die "无法链接 / cannot link $prefix/bin/openclaw"
  openclaw_bin="$prefix/bin/openclaw"
  [ -x "$openclaw_bin" ] || die "安装后未找到 openclaw / openclaw missing after install: $openclaw_bin"
  say "openclaw 已安装到 / openclaw installed at: $openclaw_bin"
  ui official_install_ps1_finished
fi

if [ "$skip_onboard" -eq 1 ]; then
  say "已跳过 onboard / onboarding skipped"
  ui skip_onboard_exit
  exit 0
fi

ui onboard_prepare
# The application runs the gateway itself: no system service, loopback only, and the choices the
# wizard makes later (channels, skills, search, model) are left out here.
set -- onboard --non-interactive --accept-risk --mode local --auth-choice "$auth_choice" \
  --no-install-daemon --skip-channels --skip-skills --skip-search --skip-ui
if [ "$skip_health" -eq 1 ]; then
  set -- "$@" --skip-health
fi
ui onboard_exec
"$openclaw_bin" "$@" </dev/null || die "openclaw onboard 失败（退出码 $?）/ openclaw onboard failed (exit code $?)"
ui script_finished_ok
