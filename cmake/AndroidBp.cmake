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

# What Soong already gives every C++ file of a device module (read from Soong's cc/config/
# global.go and cc/compiler.go): -Wall and -fno-exceptions for C and C++, -fno-rtti and
# -fvisibility-inlines-hidden for C++. Android.bp leaves them out.
set(VELQA_SOONG_DEFAULT_FLAGS -Wall -fno-exceptions -fno-rtti -fvisibility-inlines-hidden)
# The flags that mean something to C++ only; Android.bp gives them as cppflags.
set(VELQA_CXX_ONLY_FLAGS -fno-rtti -fno-threadsafe-statics -fvisibility-inlines-hidden)
set(bp_cflags ${VELQA_WARNING_FLAGS} ${VELQA_PLUGIN_FLAGS})
list(REMOVE_ITEM bp_cflags ${VELQA_SOONG_DEFAULT_FLAGS} ${VELQA_CXX_ONLY_FLAGS})
set(bp_cppflags ${VELQA_CXX_ONLY_FLAGS})
list(REMOVE_ITEM bp_cppflags ${VELQA_SOONG_DEFAULT_FLAGS})
# The C++ library: its headers only. The sources use <cstdint>, <cstring>, <atomic> and
# <string_view>, which need a C++ library's include directory, and nothing of the library's
# code; with libc++_static the linker takes no member of the archive when nothing refers to it.
set(VELQA_BP_STL libc++_static)
# The stand-in includes only the host's C headers: no C++ library at all.
set(VELQA_BP_UTIL_STL none)

velqa_bp_sources(plugin_sources velqa_otp velqa_otp_reading vistra_velqa_eeprom)
list(SORT plugin_sources)
velqa_bp_list(VELQA_BP_PLUGIN_SRCS srcs "" ${plugin_sources})
velqa_bp_list(VELQA_BP_CFLAGS cflags "" ${bp_cflags})
velqa_bp_list(VELQA_BP_CPPFLAGS cppflags "" ${bp_cppflags})
set(VELQA_BP_CPP_STD "c++${CMAKE_CXX_STANDARD}")
set(version_script "${PROJECT_SOURCE_DIR}/plugin/exports.map")
cmake_path(RELATIVE_PATH version_script BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
set(VELQA_BP_VERSION_SCRIPT "${version_script}")

set(bp_out "${PROJECT_BINARY_DIR}/android")
configure_file("${PROJECT_SOURCE_DIR}/cmake/Android.bp.in" "${bp_out}/Android.bp" @ONLY)
set(VELQA_ANDROID_BP_FILES Android.bp)
set(util_sources "")
if(NOT VELQA_EEPROM_UTIL_LIBRARY)
  velqa_bp_sources(util_sources vistra_eeprom_util)
  list(SORT util_sources)
  velqa_bp_list(VELQA_BP_UTIL_SRCS srcs "util" ${util_sources})
  configure_file("${PROJECT_SOURCE_DIR}/cmake/util.Android.bp.in" "${bp_out}/util/Android.bp" @ONLY)
  list(APPEND VELQA_ANDROID_BP_FILES util/Android.bp)
endif()

# The same modules as inputs of the test that compiles them as the tree does.
set(tree_inputs "")
foreach(variable plugin_sources util_sources bp_cflags bp_cppflags VELQA_BP_CPP_STD VELQA_BP_STL
    VELQA_BP_UTIL_STL     VELQA_BP_VERSION_SCRIPT)
  string(APPEND tree_inputs "set(${variable} \"${${variable}}\")\n")
endforeach()
file(WRITE "${bp_out}/modules.cmake" "${tree_inputs}")

set(copies "")
foreach(file IN LISTS VELQA_ANDROID_BP_FILES)
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy "${bp_out}/${file}" "${PROJECT_SOURCE_DIR}/${file}")
endforeach()
add_custom_target(update_android_bp ${copies}
  COMMENT "Writing Android.bp from the CMake targets into the source tree" VERBATIM)
