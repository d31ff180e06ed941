#!/usr/bin/env bash
# Checks that the installed documentation agrees with the programs.
#   packaging_test.sh man-page PROGRAM PAGE   every option and subcommand of PROGRAM --help is in PAGE
#   packaging_test.sh completion CLI SCRIPT   every option of CLI --help is offered by SCRIPT
#   packaging_test.sh renders PAGE...         each manual page formats without a warning
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  failed=1
}
failed=0

# Every option in a text: "-s", "--json", "--context" out of "--context=N";
# a hyphen inside a word ("32-bit", "one-line") is no option.
options_in() {
  grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z-]*' | sed -E 's/^[^-]+//' | sort -u
}

# The subcommands that the help shows as "varomby-cli NAME ...".
subcommands_in() {
  grep -oE 'varomby-cli [a-z]+' | awk '{print $2}' | sort -u
}

# Manual page source as plain text: "\-" is a hyphen, font changes vanish.
plain_page() {
  sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/\\f\(..//g' "$1"
}

# True when `word` stands alone in `text` (not inside a longer option).
mentions() {
  grep -qE -- "(^|[^A-Za-z0-9_-])$2([^A-Za-z0-9_-]|$)" <<<"$1"
}

help_text() {
  local help
  help=$("$1" --help) || { echo "FAIL: $1 --help exited with $?" >&2; exit 1; }
  [ -n "$help" ] || { echo "FAIL: $1 --help printed nothing" >&2; exit 1; }
  printf '%s\n' "$help"
}

case ${1-} in
  man-page)
    help=$(help_text "$2")
    page=$(plain_page "$3")
    while read -r option; do
      mentions "$page" "$option" || fail "$3 does not describe $option"
    done < <(options_in <<<"$help")
    while read -r command; do
      mentions "$page" "varomby-cli $command" || fail "$3 does not describe the subcommand $command"
    done < <(subcommands_in <<<"$help")
    ;;
  completion)
    help=$(help_text "$2")
    script=$(cat "$3")
    while read -r option; do
      mentions "$script" "$option" || fail "$3 does not offer $option"
    done < <(options_in <<<"$help")
    ;;
  renders)
    shift
    for page in "$@"; do
      # As lintian looks at manual pages.
      warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "$page: $warnings"
    done
    ;;
  *)
    echo "usage: packaging_test.sh man-page|completion|renders ..." >&2
    exit 2
    ;;
esac
exit $failed
