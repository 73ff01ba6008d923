#!/usr/bin/env bash
# docs_test.sh ZEROV MANPAGE COMPLETION
# Every long option and command the tool's --help lists must appear in the
# manual page (as roff writes it, \-\-name) and among the words the bash
# completion offers, which it asks the tool for (zerov --complete-options).
set -euo pipefail
tool=$1 manpage=$2 completion=$3
help=$("$tool" --help)
options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | awk 'NF && $1 != "Commands:" && /^  [a-z]/ {print $1}')
[[ -n $options && -n $commands ]] || { echo "docs_test: --help lists nothing" >&2; exit 1; }
grep -qF -- '--complete-options' "$completion" || { echo "docs_test: $completion asks the tool nothing" >&2; exit 1; }
toplevel=$("$tool" --complete-options)
offered=$toplevel
for command in $commands; do offered+=$'\n'$("$tool" --complete-options "$command"); done
missing=0
for option in $options; do
  roff=${option//-/\\-}
  grep -qF -- "$roff" "$manpage" || { echo "docs_test: $option is not in $manpage" >&2; missing=1; }
  grep -qxE -- "$option( [A-Z]+)?" <<<"$offered" || { echo "docs_test: $option is not completed" >&2; missing=1; }
done
for command in $commands; do
  grep -qE "^\.BI? $command( |$)" "$manpage" || { echo "docs_test: command $command is not in $manpage" >&2; missing=1; }
  grep -qx -- "$command" <<<"$toplevel" || { echo "docs_test: command $command is not completed" >&2; missing=1; }
done
exit $missing
