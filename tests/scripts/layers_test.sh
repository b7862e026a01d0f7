#!/usr/bin/env bash
# layers_test.sh SOURCE_DIR: every private include of the image library's
# sources names its layer folder, and no file includes a header of a layer
# above its own (or of a sibling layer). Layers, lowest first; io and ops
# share a rank and may not include each other.
set -euo pipefail
src=$1/imagelib/src
declare -A rank=([platform]=0 [convert]=1 [codec]=2 [core]=3 [io]=4 [ops]=4 [gl]=5)
bad=0
cd "$src"
for f in */*; do
    layer=${f%%/*}
    [ -n "${rank[$layer]:-}" ] || { echo "FAILED: $f is in no known layer"; bad=1; continue; }
    while IFS= read -r inc; do
        case $inc in
            Image.h|ImageExport.h|ImageFile.h|ImageStream.h|ImageStreamLabels.h|ImageVersion.h|Texture.h) continue ;;
            */*) ;;
            *) echo "FAILED: $f includes \"$inc\" without its layer folder"; bad=1; continue ;;
        esac
        to=${inc%%/*}
        if [ -z "${rank[$to]:-}" ]; then
            echo "FAILED: $f includes \"$inc\" from no known layer"; bad=1
        elif [ "$to" != "$layer" ] && [ "${rank[$to]}" -ge "${rank[$layer]}" ]; then
            echo "FAILED: $f ($layer) includes \"$inc\" from layer $to"; bad=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
done
[ $bad -eq 0 ] || exit 1
echo "layers: every include goes to its own or a lower layer"
