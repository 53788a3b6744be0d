# Which folder of src/ may include which: dependencies point one way (modes -> feature modules
# -> platform -> shared), feature modules never include one another, and in the bridge only the
# method table includes feature modules. And only the method table reads a request's arguments:
# it hands the modules typed values, so no module and no other bridge file reads `args`.
# Inside the brain store, the core reaches its fast path only through the reader's interface.
# Run as: cmake -DSOURCE=<tree> -P dependency_rule.cmake
set(feature_modules brain_store desktop_cleanup file_ops installer mcp_server media_organize sync_server)
# What each folder may include besides itself.
set(allowed_shared "")
set(allowed_platform shared)
foreach(module IN LISTS feature_modules)
  set(allowed_${module} platform shared)
endforeach()
# The tool server saves and reads memories through the brain store's typed interface.
list(APPEND allowed_mcp_server brain_store)
set(allowed_native_host platform shared)
set(allowed_main brain_store installer mcp_server native_host sync_server menu_bar platform shared)
# The menu-bar application: its services lend it the sync server, the installer's check and the
# brain store's facts; its GUI (a module of its own) reaches them only through those services.
set(allowed_menu_bar brain_store installer sync_server platform shared)

set(failures "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE}/src ${SOURCE}/src/*.cpp ${SOURCE}/src/*.hpp ${SOURCE}/src/*.h ${SOURCE}/src/*.mm)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED allowed_${folder})
    string(APPEND failures "src/${source}: folder ${folder} has no place in the dependency rule\n")
    continue()
  endif()
  set(allowed ${allowed_${folder}})
  if(source STREQUAL "native_host/method_table.cpp")
    list(APPEND allowed brain_store desktop_cleanup file_ops media_organize)
  endif()
  # The menu-bar GUI is a module of its own, linked with none of the executable's code: only the
  # services built into the executable may include other folders.
  if(folder STREQUAL "menu_bar" AND NOT source MATCHES "^menu_bar/(api_port|app_log|hooks|module_loader|status_facts)\\.(cpp|hpp)$")
    set(allowed "")
  endif()
  file(STRINGS ${SOURCE}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" target "${line}")
    if(target STREQUAL folder)
      continue()
    endif()
    list(FIND allowed ${target} found)
    if(found EQUAL -1)
      string(APPEND failures "src/${source} includes ${target}/ (${folder} may include: ${allowed})\n")
    endif()
  endforeach()
endforeach()
# The brain store's core (the files at the top of its folder) includes nothing of fast_path/ but
# the reader's interface: the index, the mapped bytes and the scanner stay behind it.
foreach(source IN LISTS sources)
  if(NOT source MATCHES "^brain_store/[^/]+$")
    continue()
  endif()
  file(STRINGS ${SOURCE}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"brain_store/fast_path/")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "\"brain_store/fast_path/reader\\.hpp\"")
      string(APPEND failures "src/${source}: ${line} (the brain store's core includes only fast_path/reader.hpp of its fast path)\n")
    endif()
  endforeach()
endforeach()
# Where a request's `args` could be read: the bridge and the feature modules. The table and the
# readers it calls (args.hpp) are the only files there that may read it; the others may name it
# only in texts (an error such as "missing args.model") or hand it on whole (the dispatcher).
set(args_readers native_host/method_table.cpp native_host/method_table.hpp native_host/args.cpp native_host/args.hpp)
set(args_read "(^|[^A-Za-z0-9_])args[ \t]*(\\[|\\.|->)|(member|text_member|bool_member|number_member)[ \t]*\\([ \t]*args[^A-Za-z0-9_]|Json[ \t]*&[ \t]*args([^A-Za-z0-9_]|$)|#[ \t]*include[ \t]*<native_host/args\\.hpp>")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  list(FIND args_readers ${source} reader)
  list(FIND feature_modules ${folder} feature)
  if(reader GREATER -1 OR (feature EQUAL -1 AND NOT folder STREQUAL "native_host"))
    continue()
  endif()
  file(STRINGS ${SOURCE}/src/${source} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"native_host/args\\.hpp\"")
      string(APPEND failures "src/${source} includes native_host/args.hpp (only the method table reads request arguments)\n")
      continue()
    endif()
    # Texts and comments say "args.x" without reading anything.
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${line}")
    string(REGEX REPLACE "//.*" "" code "${code}")
    if(code MATCHES "${args_read}")
      string(APPEND failures "src/${source} reads request arguments: ${line}\n  (only the method table reads them)\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "the dependency rule is broken:\n${failures}")
endif()
