# Writes a C++ source holding the bytes of the given asset files, so the module carries its page
# and icons inside itself. Run with cmake -P:
#   -DROOT=<assets folder> -DFILES=<paths under ROOT, separated by |> -DOUT=<source to write>
string(REPLACE "|" ";" files "${FILES}")

# CMake's regular expressions have no counted repetition: spell sixteen bytes out.
string(REPEAT "0x..," 16 sixteen_bytes)

set(arrays "")
set(rows "")
set(index 0)
foreach(file IN LISTS files)
  file(READ "${ROOT}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "asset ${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the initialiser into lines of 16 bytes to keep the generated file readable.
  string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n    " bytes "${bytes}")

  get_filename_component(ext "${file}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  if(ext STREQUAL ".html")
    set(mime "text/html")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  elseif(ext STREQUAL ".icns")
    set(mime "image/icns")
  elseif(ext STREQUAL ".ico")
    set(mime "image/vnd.microsoft.icon")
  else()
    message(FATAL_ERROR "asset ${file}: no content type known for '${ext}'")
  endif()

  string(APPEND arrays "const unsigned char asset_${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND rows "    {\"${file}\", \"${mime}\", asset_${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated at build time from the assets folder; edit the assets, not this file.
#include \"menu_bar/compiled_assets.hpp\"

#include <algorithm>

namespace menu_bar {
namespace {

${arrays}
const Asset table[] = {
${rows}};

}  // namespace

std::span<const Asset> compiled_assets() noexcept { return table; }

const Asset* find_asset(std::string_view path) noexcept {
    const auto it = std::ranges::find(table, path, &Asset::path);
    return it == std::end(table) ? nullptr : &*it;
}

}  // namespace menu_bar
")
# Only touch the output when it changed, so an unrelated reconfigure rebuilds nothing.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
