# Generates a C++ source that holds every file of WEB_DIR as bytes (detail/web_assets.h).
# Usage: cmake -DWEB_DIR=<dir> -DOUT=<file.cpp> -P embed_web.cmake
file(GLOB_RECURSE files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(i 0)
foreach(rel ${files})
  file(READ ${WEB_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char a${i}[] = {${bytes}0x00};\n")
  string(APPEND entries "    {\"${rel}\", {reinterpret_cast<const char*>(a${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from web/ at build time; do not edit.
#include \"server/detail/web_assets.h\"

namespace morvelta::server::detail {
namespace {
${arrays}
const WebAsset ASSETS[] = {
${entries}    {\"\", {}},
};
} // namespace

std::span<const WebAsset> web_assets() { return {ASSETS, ${i}}; }

} // namespace morvelta::server::detail
")
file(WRITE ${OUT} "${text}")
