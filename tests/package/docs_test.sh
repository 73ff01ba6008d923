#!/usr/bin/env bash
# docs_test.sh ZEROV MANPAGE COMPLETION
# Every long option and command the tool's --help lists must appear in the
# manual page (as roff writes it, \-\-name) and in the bash completion.
set -euo pipefail
tool=$1 manpage=$2 completion=$3
help=$("$tool" --help)
options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | awk 'NF && $1 != "Commands:" && /^  [a-z]/ {print $1}')
[[ -n $options && -n $commands ]] || { echo "docs_test: --help lists nothing" >&2; exit 1; }
missing=0
for option in $options; do
  roff=${option//-/\\-}
  grep -qF -- "$roff" "$manpage" || { echo "docs_test: $option is not in $manpage" >&2; missing=1; }
  grep -qwF -- "$option" "$completion" || { echo "docs_test: $option is not in $completion" >&2; missing=1; }
done
for command in $commands; do
  grep -qE "^\.BI? $command( |$)" "$manpage" || { echo "docs_test: command $command is not in $manpage" >&2; missing=1; }
  grep -qw -- "$command" "$completion" || { echo "docs_test: command $command is not in $completion" >&2; missing=1; }
done
exit $missing
