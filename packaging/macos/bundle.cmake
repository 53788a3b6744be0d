# Assembles the application bundle from the build's products; run by the `app_bundle` target as
# cmake -DBUNDLE=<.app> -DEXECUTABLE=<file> -DMODULES=<a|b> -DPLIST=<file> -DICON=<file> -P bundle.cmake
# The executable and both modules go to Contents/MacOS (the program finds its modules beside
# itself, as everywhere); the libraries they need from outside the system (Homebrew's wx,
# TagLib and their dependencies) are copied into the bundle and re-pointed at their copies, so
# the bundle runs on a Mac without Homebrew.
cmake_minimum_required(VERSION 3.25)
include(BundleUtilities)

string(REPLACE "|" ";" modules "${MODULES}")
file(REMOVE_RECURSE "${BUNDLE}")
file(MAKE_DIRECTORY "${BUNDLE}/Contents/MacOS" "${BUNDLE}/Contents/Resources")
file(COPY_FILE "${PLIST}" "${BUNDLE}/Contents/Info.plist")
file(COPY_FILE "${ICON}" "${BUNDLE}/Contents/Resources/icon.icns")
file(COPY "${EXECUTABLE}" DESTINATION "${BUNDLE}/Contents/MacOS")
set(bundled_modules "")
foreach(module IN LISTS modules)
  file(COPY "${module}" DESTINATION "${BUNDLE}/Contents/MacOS")
  get_filename_component(name "${module}" NAME)
  list(APPEND bundled_modules "${BUNDLE}/Contents/MacOS/${name}")
endforeach()
# Copies every non-system library the executable and the modules load into the bundle and
# rewrites the load commands to @executable_path-relative names.
fixup_bundle("${BUNDLE}" "${bundled_modules}" "")
