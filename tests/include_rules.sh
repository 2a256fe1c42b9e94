#!/usr/bin/env bash
# Includes run one way. Each folder of src/ is a library that includes its own headers and
# those of the folders it is allowed below, by their folder's name ("clip/ClipDecoder.h"), and
# nothing else of src/: not another library's headers, not a path that climbs out of its
# folder. The files at the top of src/ (the window and main) are the "." entry.
# usage: include_rules.sh SRC_DIR
set -euo pipefail
cd "$1"

declare -A allowed=(
  [clip]=""
  [engine]="clip"
  [player]="clip clips platform"
  [clips]=""
  [platform]=""
  [.]="player clips platform"
)

libraries=" $(find . -mindepth 1 -maxdepth 1 -type d -printf '%f ')"
status=0
for folder in . $libraries; do
  if [[ ! -v allowed[$folder] ]]; then
    echo "src/$folder: a library with no rule here: say what it may include" >&2
    status=1
    continue
  fi
  depth=()
  [[ $folder == . ]] && depth=(-maxdepth 1)
  while IFS= read -r -d '' file; do
    number=0
    while IFS= read -r line; do
      number=$((number + 1))
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]] || continue
      path=${BASH_REMATCH[1]}
      top=${path%%/*}
      if [[ $path == *..* ]]; then
        why="climbs out of its folder"
      elif [[ $path == */* && $top != "$folder" && $libraries == *" $top "* &&
              " ${allowed[$folder]} " != *" $top "* ]]; then
        why="reaches into src/$top"
      else
        continue
      fi
      echo "src/${file#./}:$number: #include \"$path\" $why" >&2
      status=1
    done < "$file"
  done < <(find "$folder" "${depth[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
exit $status
