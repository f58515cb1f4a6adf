# The programs on macOS: the same cores and main.cpp files as on Linux, linked
# against the macOS backend's libraries, each for its deployment target
# (ORVANE_MACOS_*, top level).
function(orvane_macos_program name minimum)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/macos)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)
  set_property(TARGET ${name} PROPERTY ORVANE_MACOS_MINIMUM ${minimum})
  orvane_target(${name})
endfunction()

orvane_macos_program(cursor-jump ${ORVANE_MACOS_PROGRAMS} cursor-jump/main.cpp)
target_link_libraries(cursor-jump PRIVATE cursor_jump_core platform_pointer_warp)

# settings-relay ships as one binary for arm64 and x86_64: configure a build
# with -DCMAKE_OSX_ARCHITECTURES="arm64;x86_64" for it (docs/macos.md).
orvane_macos_program(settings-relay ${ORVANE_MACOS_SETTINGS} settings-relay/main.cpp)
target_link_libraries(settings-relay PRIVATE settings_relay_core runtime_loop platform_store)

orvane_macos_program(banner-tap ${ORVANE_MACOS_PROGRAMS} banner-tap/main.cpp
                     banner-tap/termination_signals_macos.mm)
target_link_libraries(banner-tap PRIVATE banner_tap_core runtime_loop platform_notifications
                      platform_accessibility)

orvane_macos_program(tile-counts ${ORVANE_MACOS_PROGRAMS} tile-counts/main.cpp)
target_link_libraries(tile-counts PRIVATE tile_counts_core platform_workspace platform_accessibility
                      runtime)

orvane_macos_program(region-stream ${ORVANE_MACOS_PROGRAMS} region-stream/main.cpp)
target_link_libraries(region-stream PRIVATE region_stream_core runtime_loop platform_capture)

orvane_macos_program(pixel-probe ${ORVANE_MACOS_PROGRAMS} pixel-probe/main.cpp)
target_link_libraries(pixel-probe PRIVATE pixel_probe_core runtime_loop platform_capture
                      platform_pointer_screen)

# The addon: a loadable module whose napi_* functions come from the Node.js
# that loads it (-undefined dynamic_lookup); only its two entry points leave it.
if(TARGET pane_addon_core AND TARGET platform_window_services)
  set(NODE_MODULES ${PROJECT_SOURCE_DIR}/pane-addon/node_modules)
  find_path(NODE_ADDON_API_DIR napi.h PATHS ${NODE_MODULES}/node-addon-api NO_DEFAULT_PATH)
  find_path(NODE_API_HEADERS_DIR node_api.h PATHS ${NODE_MODULES}/node-api-headers/include
            NO_DEFAULT_PATH)
  if(NOT NODE_ADDON_API_DIR OR NOT NODE_API_HEADERS_DIR)
    message(FATAL_ERROR "pane-addon: node-addon-api or node-api-headers missing; run npm ci in pane-addon")
  endif()
  add_library(pane_addon MODULE pane-addon/addon.cpp)
  set_target_properties(pane_addon PROPERTIES PREFIX "" SUFFIX ".node"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pane-addon
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(pane_addon SYSTEM PRIVATE ${NODE_ADDON_API_DIR} ${NODE_API_HEADERS_DIR})
  target_compile_definitions(pane_addon PRIVATE NAPI_VERSION=8 NAPI_DISABLE_CPP_EXCEPTIONS
                                                NODE_ADDON_API_DISABLE_DEPRECATED)
  target_link_libraries(pane_addon PRIVATE pane_addon_core platform_window_services)
  target_link_options(pane_addon PRIVATE -undefined dynamic_lookup
    -Wl,-exported_symbol,_napi_register_module_v1
    -Wl,-exported_symbol,_node_api_module_get_api_version_v1)
  set_property(TARGET pane_addon PROPERTY ORVANE_MACOS_MINIMUM ${ORVANE_MACOS_ADDON})
  orvane_target(pane_addon)
  file(WRITE ${CMAKE_BINARY_DIR}/pane-addon/package.json
    "{\n  \"name\": \"pane-addon\",\n  \"private\": true,\n  \"main\": \"pane_addon.node\"\n}\n")
endif()

# Deployment targets. Every library of ours is compiled for the lowest target
# among the deliverables that link it, and each deliverable is linked for its
# own: code built for a newer system than a deliverable's may call what that
# system lacks (the C++ library marks such calls by system version, and the
# compiler refuses them only when it knows the target), and the linker only
# warns about it.
function(orvane_macos_lower_minimum target version)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  get_target_property(current ${target} ORVANE_MACOS_MINIMUM_USED)
  if(current AND current VERSION_LESS_EQUAL version)
    return()  # reached before, for this target or a lower one
  endif()
  set_property(TARGET ${target} PROPERTY ORVANE_MACOS_MINIMUM_USED ${version})
  set_property(GLOBAL APPEND PROPERTY ORVANE_MACOS_TARGETS ${target})
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links interface_links)
    if(TARGET ${link})
      orvane_macos_lower_minimum(${link} ${version})
    endif()
  endforeach()
endfunction()

foreach(deliverable cursor-jump settings-relay banner-tap tile-counts region-stream pixel-probe
                    pane_addon)
  if(TARGET ${deliverable})
    get_target_property(minimum ${deliverable} ORVANE_MACOS_MINIMUM)
    orvane_macos_lower_minimum(${deliverable} ${minimum})
  endif()
endforeach()

get_property(orvane_macos_targets GLOBAL PROPERTY ORVANE_MACOS_TARGETS)
list(REMOVE_DUPLICATES orvane_macos_targets)
foreach(target IN LISTS orvane_macos_targets)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(minimum ${target} ORVANE_MACOS_MINIMUM_USED)
    target_compile_options(${target} PRIVATE -mmacosx-version-min=${minimum})
    target_link_options(${target} PRIVATE -mmacosx-version-min=${minimum})
  endif()
endforeach()
