#!/usr/bin/env bash
# Under private-cupsd run: a PDF queue's job becomes a PDF in the daemon's own folder and a
# file queue's job lands in its file, while nothing reaches the job owner's ~/PDF.
set -euo pipefail
: "${VARNIX_PRIVATE_CUPSD:?run me under tests/support/private-cupsd run}"
here=$VARNIX_CUPSD_DIR

home_pdf=$(getent passwd "$(id -un)" | cut -d: -f6)/PDF
home_before=$(ls -A "$home_pdf" 2>/dev/null || echo "(none)")

"$VARNIX_PRIVATE_CUPSD" add-pdf pdf
"$VARNIX_PRIVATE_CUPSD" add-file file "$here/out/raw.out"
printf 'receipt 42\n' >"$here/job.txt"
lp -d pdf "$here/job.txt" >/dev/null
lp -d file "$here/job.txt" >/dev/null

deadline=$((SECONDS + 20))
until [[ $(lpstat -W completed -o | wc -l) -ge 2 ]]; do
  ((SECONDS < deadline)) || { echo "jobs did not complete within 20 s"; lpstat -t; exit 1; }
  sleep 0.2
done

failed=0
check() { # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=$((failed + 1)); fi
}
pdfs=("$here"/pdf/*.pdf)
check "one PDF in the daemon's folder" test "${#pdfs[@]}" -eq 1 -a -f "${pdfs[0]}"
check "it is a PDF" test "$(head -c 5 "${pdfs[0]}" 2>/dev/null)" = "%PDF-"
check "the file queue wrote the job as PostScript" test "$(head -c 4 "$here/out/raw.out" 2>/dev/null)" = "%!PS"
check "nothing new in $home_pdf" test "$(ls -A "$home_pdf" 2>/dev/null || echo "(none)")" = "$home_before"
echo "$((4 - failed)) passed, $failed failed"
((failed == 0))
