#!/usr/bin/env bash
# readme_api_test.sh SOURCE_DIR: every public function and member type of
# the public headers (Image.h, Texture.h, ImageFile.h, ImageStream.h) is named in the
# README's table of what the library does, so that the table stays the
# complete reference.
set -euo pipefail
src=$1
fail() { echo "FAILED: $*" >&2; exit 1; }

# Public names: the functions declared where a class or struct body is
# public (not its constructors, destructor or operators), and the enums and
# types declared there. Comments are dropped first.
public_names() {
    sed -e 's://.*$::' "$@" | awk '
        /^(class|struct) [A-Za-z_ ]*[A-Za-z_]+ *\{/ {
            depth++; cls[depth] = $NF == "{" ? $(NF - 1) : $NF; sub(/\{.*/, "", cls[depth])
            pub[depth] = ($1 == "struct"); next
        }
        /^ *public:/ { pub[depth] = 1; next }
        /^ *(private|protected):/ { pub[depth] = 0; next }
        /^ *(struct|union) *\{/ { if ($0 !~ /\}/) { depth++; pub[depth] = 0 }; next }   # anonymous members
        /^ *struct [A-Za-z_]+ *\{/ {
            if (pub[depth]) print $2
            if ($0 !~ /\}/) { depth++; pub[depth] = 0 }
            next
        }
        /^ *:/ { next }                                                  # initialiser lists
        /^ *enum / { if (depth > 0 && pub[depth]) { n = $2; sub(/[^A-Za-z_].*/, "", n); print n } }
        /\}/ { if (depth > 0 && $0 ~ /^ *\};?/) { depth--; next } }
        depth > 0 && pub[depth] {
            line = $0
            while (match(line, /[~A-Za-z_][A-Za-z_0-9]* *\(/)) {
                name = substr(line, RSTART, RLENGTH); sub(/ *\($/, "", name)
                line = substr(line, RSTART + RLENGTH)
                if (name ~ /^~/ || name == "operator" || name == cls[depth] || name == "static_cast") break
                print name
                break
            }
        }' | sort -u
}

[ -n "${DUMP:-}" ] && { public_names "$src/imagelib/include/Image.h" "$src/imagelib/include/Texture.h" "$src/imagelib/include/ImageFile.h" "$src/imagelib/include/ImageStream.h" "$src/imagelib/include/ImageStreamLabels.h"; exit 0; }
names=$(public_names "$src/imagelib/include/Image.h" "$src/imagelib/include/Texture.h" "$src/imagelib/include/ImageStream.h" \
                     "$src/imagelib/include/ImageFile.h" "$src/imagelib/include/ImageStreamLabels.h")
[ "$(wc -l <<<"$names")" -gt 40 ] || fail "found too few public names, the header reader is broken: $names"
# Names the reader must see (it would miss them if it lost track of a class).
for known in LoadAnyBMP AnyBMPRefusal GetLabel Commit Enable t_mode_combination Distance GetSimdTarget; do
    grep -qx "$known" <<<"$names" || fail "the header reader misses $known"
done
for hidden in MultiplyByMatrix PrepareBMPTarget GetClass FreeBlobs; do
    grep -qx "$hidden" <<<"$names" && fail "the header reader takes private $hidden for public"
done

# The table: from its heading to the next heading.
table=$(sed -n '/^## What the library does/,/^### /p' "$src/README.md")
missing=()
for name in $names; do
    grep -q "\`[^\`]*\b$name\b[^\`]*\`" <<<"$table" || missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] || fail "README's table of what the library does lacks: ${missing[*]}"
echo "README table: all $(wc -l <<<"$names") public names"
