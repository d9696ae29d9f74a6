# TW_VERSION: the banner's version (src/TwConst.h), V1.22 giving 1.22. Included
# by the build and by the packaging scripts.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../src/TwConst.h tw_version_line REGEX "kVersion = ")
string(REGEX REPLACE ".*u\"V([0-9.]+)\".*" "\\1" TW_VERSION "${tw_version_line}")
