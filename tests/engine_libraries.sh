#!/bin/sh
# engine_libraries.sh MODULE: the FFmpeg libraries the engine module needs at run time are the
# decoders, the converter and their utilities; libavformat is a build-time dependency only.
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(lib\(av\|sw\|postproc\)[a-z]*\)\..*/\1/p' |
  sort | tr '\n' ' ')
if [ "$needed" != "libavcodec libavutil libswscale " ]; then
  echo "the engine module needs: $needed" >&2
  exit 1
fi
