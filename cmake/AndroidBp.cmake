# Android.bp, the phone's source tree's description of the plug-in, written from the CMake
# targets themselves: the plug-in's and the stand-in utility library's sources, the flags every
# target of ours gets and the plug-in's flags, the version script. The committed files must
# equal what this writes (the test android_bp_matches_cmake); after a change to the lists,
#   cmake --build --preset host --target update_android_bp
# writes them into the source tree.

# Sources of the given targets, relative to the project's root, in the targets' order.
function(velqa_bp_sources out)
  set(result "")
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
      cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
      list(APPEND result "${source}")
    endforeach()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A Blueprint list property: one quoted item a line, as bpfmt writes it.
function(velqa_bp_list out name base)
  set(text "    ${name}: [\n")
  foreach(item IN LISTS ARGN)
    if(base)
      cmake_path(RELATIVE_PATH item BASE_DIRECTORY "${base}")
    endif()
    string(APPEND text "        \"${item}\",\n")
  endforeach()
  string(APPEND text "    ],")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

velqa_bp_sources(plugin_sources velqa_otp velqa_otp_reading vistra_velqa_eeprom)
velqa_bp_list(VELQA_BP_PLUGIN_SRCS srcs "" ${plugin_sources})
velqa_bp_list(VELQA_BP_CFLAGS cflags "" ${VELQA_WARNING_FLAGS} ${VELQA_PLUGIN_FLAGS})
set(VELQA_BP_CPP_STD "c++${CMAKE_CXX_STANDARD}")
set(version_script "${PROJECT_SOURCE_DIR}/plugin/exports.map")
cmake_path(RELATIVE_PATH version_script BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
set(VELQA_BP_VERSION_SCRIPT "${version_script}")

set(bp_out "${PROJECT_BINARY_DIR}/android")
configure_file("${PROJECT_SOURCE_DIR}/cmake/Android.bp.in" "${bp_out}/Android.bp" @ONLY)
set(VELQA_ANDROID_BP_FILES Android.bp)
if(NOT VELQA_EEPROM_UTIL_LIBRARY)
  velqa_bp_sources(util_sources vistra_eeprom_util)
  velqa_bp_list(VELQA_BP_UTIL_SRCS srcs "util" ${util_sources})
  configure_file("${PROJECT_SOURCE_DIR}/cmake/util.Android.bp.in" "${bp_out}/util/Android.bp" @ONLY)
  list(APPEND VELQA_ANDROID_BP_FILES util/Android.bp)
endif()

set(copies "")
foreach(file IN LISTS VELQA_ANDROID_BP_FILES)
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy "${bp_out}/${file}" "${PROJECT_SOURCE_DIR}/${file}")
endforeach()
add_custom_target(update_android_bp ${copies}
  COMMENT "Writing Android.bp from the CMake targets into the source tree" VERBATIM)
