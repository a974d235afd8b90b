# cmake -DIN=doc.json -DOUT=doc.json -DVERSION=x.y.z -P set_version.cmake
# Writes a default document with its meta version (and latest version) set to
# VERSION; the file is rewritten only when its content changes.
file(READ ${IN} doc)
string(REGEX REPLACE "\"(version|latestVersion)\": \"[^\"]*\"" "\"\\1\": \"${VERSION}\"" doc "${doc}")
file(WRITE ${OUT}.tmp "${doc}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
