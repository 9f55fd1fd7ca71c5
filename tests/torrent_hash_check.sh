#!/bin/sh
# Makes fresh .torrent files with mktorrent (random content, so new hashes on
# every run) and checks that the link the shipped object writes carries the
# info-hash transmission-show computes for each.
#   torrent_hash_check.sh TORRENT_MAGNET_OF
# Exit status 77 (skipped) when mktorrent or transmission-show is missing.
set -eu
tool=$1
for t in mktorrent transmission-show; do
  command -v "$t" >/dev/null 2>&1 || { echo "skipped: $t is not on PATH"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

head -c 700000 /dev/urandom > clip.mkv
mkdir -p "Season 1/Extras é"
head -c 400000 /dev/urandom > "Season 1/S01E01.mkv"
head -c 90000 /dev/urandom > "Season 1/Extras é/making of.mkv"
printf 'x' > "Season 1/tiny.txt"

mktorrent -o single.torrent clip.mkv >/dev/null
mktorrent -d -p -l 15 -a https://t.example/announce -o single-tracker.torrent clip.mkv >/dev/null
mktorrent -l 16 -a udp://a.example:80,http://b.example/ann -a http://c.example/ann?k=1 \
  -a udp://a.example:80 -o multi-tiers.torrent "Season 1" >/dev/null
mktorrent -n "Ñame — with spaces" -s SRC -c comment -w http://seed.example/ \
  -o multi-named.torrent "Season 1" >/dev/null

n=0
for f in *.torrent; do
  want=$(transmission-show "$f" | sed -n 's/^ *Hash: *\([0-9a-fA-F]\{40\}\).*/\1/p' | head -n 1 \
    | tr 'A-F' 'a-f')
  link=$("$tool" "$f")
  got=$(printf '%s\n' "$link" | sed -n 's/^magnet:?xt=urn:btih:\([0-9a-f]\{40\}\)\(&.*\)\{0,1\}$/\1/p')
  if [ -z "$want" ] || [ "$got" != "$want" ]; then
    echo "$f: transmission-show says '$want', the link is '$link'" >&2
    exit 1
  fi
  n=$((n + 1))
done
[ "$n" -eq 4 ] || { echo "made $n torrents, expected 4" >&2; exit 1; }
echo "info-hashes agree with transmission-show on $n fresh torrents"
