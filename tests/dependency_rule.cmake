# Which folder of src/ may include which: dependencies point one way (modes -> feature modules
# -> platform -> shared), feature modules never include one another, and in the bridge only the
# method table includes feature modules. Run as: cmake -DSOURCE=<tree> -P dependency_rule.cmake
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
  if(folder STREQUAL "menu_bar" AND NOT source MATCHES "^menu_bar/(api_port|api_state|menu_bar_loader|menu_bar_log|menu_bar_services|status_facts)\\.(cpp|hpp)$")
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
if(failures)
  message(FATAL_ERROR "the dependency rule is broken:\n${failures}")
endif()
