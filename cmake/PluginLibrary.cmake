# A plug-in library: the plug-in's boundary (plugin/plugin.cpp) linked with a build of the
# calibration code, as the host loads it. The shipped plug-in and every test plug-in that
# stands in for it are made by this one recipe, so they differ only in what their caller adds.
#
#   velqa_plugin_library(<name>
#     [CALIBRATION <library>]       the calibration code to link (default velqa_otp)
#     [SOURCES <source>...]         more sources of the library's own
#     [COMPILE_OPTIONS <option>...])
#
# The recipe: the plug-in's flags and warnings; linked as C, since the plug-in needs no C++
# runtime; only the entries of plugin/exports.map exported; every reference bound at link time
# (except under the sanitizers, whose runtimes live in the host); RUNPATH $ORIGIN, where the
# utility library lies, followed off Android by liblog's directory when the loader's own
# search path misses it (Debian keeps its port in a directory of its own); on the phone liblog
# is a system library.
function(velqa_plugin_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CALIBRATION" "SOURCES;COMPILE_OPTIONS")
  if(NOT arg_CALIBRATION)
    set(arg_CALIBRATION velqa_otp)
  endif()
  set(exports "${PROJECT_SOURCE_DIR}/plugin/exports.map")

  add_library(${name} SHARED "${PROJECT_SOURCE_DIR}/plugin/plugin.cpp" ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE
    ${arg_CALIBRATION} vistra_eeprom_util Android::log velqa_warnings velqa_plugin_flags velqa_hardening)
  target_compile_options(${name} PRIVATE ${arg_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${exports}")
  if(NOT VELQA_SANITIZE)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  # Whoever links or loads the plug-in gets the host's record and descriptor headers with it.
  target_link_libraries(${name} INTERFACE velqa_headers)

  set(rpath "$ORIGIN")
  if(NOT ANDROID AND VELQA_LOG_RUNPATH)
    list(APPEND rpath "${VELQA_LOG_RUNPATH}")
  endif()
  set_target_properties(${name} PROPERTIES
    LINKER_LANGUAGE C
    LINK_DEPENDS "${exports}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
endfunction()
