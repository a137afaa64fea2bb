#!/usr/bin/env bash
# tools/page-gzip.sh [FOLDER...]: writes FILE.gz beside every text file of the
# chat page (html, css, js, svg, json, txt, webmanifest) in each FOLDER, web/
# of this repository when none is named, with gzip -9 -n (Debian's gzip, which
# every Debian system has). The service sends such a copy to a browser that
# takes gzip, as nginx does with gzip_static. Each copy is written under a
# temporary name and renamed, so a server never opens half of one; one that
# would be no smaller than its file is not kept. Run it again after changing
# the page: the service passes over a copy whose gzip trailer (CRC-32 and
# length) does not match its file, whatever its time; nginx does not.
# `cmake --build build --target page-gzip` runs it on web/.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
if (($# == 0)); then
  set -- "$repo/web"
fi
if ! command -v gzip >/dev/null; then
  echo "page-gzip: gzip is missing: sudo apt-get install gzip" >&2
  exit 1
fi

temporary=""
# shellcheck disable=SC2317  # reached through the trap
remove_temporary() { [[ -z "$temporary" ]] || rm -f -- "$temporary"; }
trap remove_temporary EXIT

for folder in "$@"; do
  if [[ ! -d "$folder" ]]; then
    echo "page-gzip: '$folder' is no folder" >&2
    exit 1
  fi
  written=0
  kept_plain=0
  # Hidden names are never served, and links are left alone (the file they
  # lead to gets its copy under its own name).
  while IFS= read -r -d '' file; do
    temporary="$(mktemp "$file.gz.XXXXXX")"
    gzip -9 -n -c -- "$file" >"$temporary"
    if (($(stat -c %s -- "$temporary") < $(stat -c %s -- "$file"))); then
      chmod --reference="$file" -- "$temporary"
      mv -f -- "$temporary" "$file.gz"
      written=$((written + 1))
    else
      rm -f -- "$temporary" "$file.gz"
      kept_plain=$((kept_plain + 1))
    fi
    temporary=""
  done < <(find "$folder" -mindepth 1 -name '.*' -prune -o -type f \( -name '*.html' -o -name '*.css' \
    -o -name '*.js' -o -name '*.svg' -o -name '*.json' -o -name '*.txt' -o -name '*.webmanifest' \) \
    -print0)
  echo "page-gzip: $folder: $written compressed copies written, $kept_plain files no smaller compressed"
done
