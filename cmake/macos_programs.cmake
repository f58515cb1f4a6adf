# The programs on macOS: the same cores and main.cpp files as on Linux, linked
# against the macOS backend's libraries, each for its deployment target
# (ORVANE_MACOS_* in platform/macos/CMakeLists.txt).
function(orvane_macos_program name minimum)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/macos)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)
  orvane_macos_minimum(${name} ${minimum})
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
