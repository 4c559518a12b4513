cmake_minimum_required(VERSION 3.25)
# Compiles the modules of Android.bp as the phone's source tree compiles them: each source with
# the flags Soong gives a 32-bit ARM vendor module with the module's stl setting (read from Soong's
# cc/config/global.go, cc/config/clang.go, cc/config/arm_device.go, cc/compiler.go and
# cc/stl.go), against LLVM's libc++ headers, then links each module and checks what it exports
# and what it still needs: no symbol of a C++ runtime, so the C++ library contributes nothing.
#   cmake -DMODULES=<modules.cmake> -DSOURCE_DIR=... -DWORK_DIR=... -DCLANG=... -DLLD=...
#         -DREADELF=... -DLIBCXX_INCLUDE=... -DLIBC_INCLUDE=... -DLOG_INCLUDE=... -P tree_compile.cmake
#
# Without the tree there is no bionic: the C library's headers are glibc's for 32-bit ARM, the
# closest set on this machine. The C++ library's include directory is the point here: a source
# that includes a C++ header compiles only with a C++ library's stl setting.

foreach(tool CLANG LLD READELF)
  if(NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "tree compile: no ${tool} ('${${tool}}'); scripts/setup.sh installs clang-14 and lld-14")
  endif()
endforeach()
foreach(dir LIBCXX_INCLUDE LIBC_INCLUDE LOG_INCLUDE)
  if(NOT IS_DIRECTORY "${${dir}}")
    message(FATAL_ERROR "tree compile: no ${dir} directory ('${${dir}}'); scripts/setup.sh installs "
      "libc++-14-dev, the armhf cross toolchain and android-liblog-dev")
  endif()
endforeach()
include("${MODULES}")

# The C++ library's include directory as the stl setting <stl> gives it: libc++'s for "libc++"
# and "libc++_static", none for "none" (the Android target's -nostdlibinc leaves the C++
# headers out with the C ones).
function(stl_include out stl)
  if(stl MATCHES "^libc\\+\\+(_static)?$")
    set(${out} -isystem "${LIBCXX_INCLUDE}" PARENT_SCOPE)
  elseif(stl STREQUAL "none")
    set(${out} "" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "tree compile: no rule for stl '${stl}'")
  endif()
endfunction()
include("${CMAKE_CURRENT_LIST_DIR}/../surface/runtime_symbols.cmake")

# Soong's flags for every C and C++ file of a device module, for 32-bit ARM (armv7-a-neon),
# in the order Soong gives them, then those for C++ files, then the module's own.
set(soong_common
  -DANDROID -fmessage-length=0 -W -Wall -Wno-unused -Winit-self -Wpointer-arith
  -Wunreachable-code-loop-increment -no-canonical-prefixes -DNDEBUG -UDEBUG -fno-exceptions
  -Wno-multichar -O2 -g -fno-strict-aliasing -Werror=date-time -Werror=pragma-pack
  -Werror=pragma-pack-suspicious-include -Werror=unreachable-code-loop-increment
  -fdiagnostics-color -ffunction-sections -fdata-sections -fno-short-enums -funwind-tables
  -fstack-protector-strong -Wa,--noexecstack -D_FORTIFY_SOURCE=2 -Wstrict-aliasing=2
  -Werror=return-type -Werror=non-virtual-dtor -Werror=address -Werror=sequence-point
  -Werror=format-security
  -D__compiler_offsetof=__builtin_offsetof -faddrsig -fcommon -Werror=int-conversion
  -fexperimental-new-pass-manager -Wno-reserved-id-macro -Wno-unused-command-line-argument
  -Wno-sign-compare -Wno-defaulted-function-deleted -Wno-inconsistent-missing-override
  -Wno-c99-designator
  -nostdlibinc
  -fomit-frame-pointer -march=armv7-a -mfloat-abi=softfp -mfpu=neon
  -target armv7a-linux-androideabi10000 -fPIC -D__ANDROID_VNDK__)
set(soong_cpp -Wsign-promo -fvisibility-inlines-hidden -Wimplicit-fallthrough
  -D_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS -Wno-gnu-include-next)
# A module whose cflags name neither -Werror nor -Wno-error, outside device/ and vendor/.
set(soong_module_prefix -Wall -Werror)
# Plain messages in the test's log, in place of Soong's colours.
list(APPEND soong_common -fno-diagnostics-color)

# A C++ file of the module: Soong's flags, the module's cflags, then the C++ standard, Soong's
# -fno-rtti and the module's cppflags.
set(cxx_flags ${soong_common} ${soong_cpp} ${soong_module_prefix} ${bp_cflags}
  -std=${VELQA_BP_CPP_STD} -fno-rtti ${bp_cppflags})

file(REMOVE_RECURSE "${WORK_DIR}")
# glibc's armhf headers pick the list of stub functions by float ABI and ship only the
# hard-float one; Soong compiles for softfp. The list only names functions that always fail.
file(WRITE "${WORK_DIR}/c-abi/gnu/stubs-soft.h" "")

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# Compiles <sources> (relative to the source tree) with the include directory of <module_dir>
# and of <stl>, and links them into <name>.so with the extra linker arguments; sets <name>_so
# to its path, empty on failure.
function(build_module name module_dir stl sources)
  stl_include(stl_flags "${stl}")
  set(objects "")
  foreach(source IN LISTS sources)
    string(MAKE_C_IDENTIFIER "${source}" object)
    set(object "${WORK_DIR}/${name}/${object}.o")
    file(MAKE_DIRECTORY "${WORK_DIR}/${name}")
    execute_process(
      COMMAND "${CLANG}" ${cxx_flags} -I "${SOURCE_DIR}/${module_dir}" -I "${SOURCE_DIR}/include"
        ${stl_flags} -isystem "${LOG_INCLUDE}" -isystem "${LIBC_INCLUDE}"
        -isystem "${WORK_DIR}/c-abi"
        -c "${SOURCE_DIR}/${source}" -o "${object}"
      RESULT_VARIABLE rc ERROR_VARIABLE errors)
    if(NOT rc EQUAL 0)
      fail("${source} does not compile:\n${errors}")
    else()
      list(APPEND objects "${object}")
    endif()
  endforeach()
  set(${name}_so "" PARENT_SCOPE)
  list(LENGTH sources wanted)
  list(LENGTH objects made)
  if(wanted EQUAL made)
    set(so "${WORK_DIR}/${name}.so")
    execute_process(COMMAND "${LLD}" -shared -m armelf --gc-sections ${ARGN} -o "${so}" ${objects}
      RESULT_VARIABLE rc ERROR_VARIABLE errors)
    if(rc EQUAL 0)
      set(${name}_so "${so}" PARENT_SCOPE)
    else()
      fail("${name} does not link:\n${errors}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Exported and undefined dynamic symbols of <so>.
function(dynamic_symbols so exported_out undefined_out)
  execute_process(COMMAND "${READELF}" -W --dyn-syms "${so}" OUTPUT_VARIABLE text)
  string(REPLACE "\n" ";" lines "${text}")
  set(exported "")
  set(undefined "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z]+ +(GLOBAL|WEAK) +DEFAULT +([A-Z0-9]+) +([^ @]+)")
      if(CMAKE_MATCH_2 STREQUAL "UND")
        list(APPEND undefined "${CMAKE_MATCH_3}")
      else()
        list(APPEND exported "${CMAKE_MATCH_3}")
      endif()
    endif()
  endforeach()
  list(SORT exported)
  set(${exported_out} "${exported}" PARENT_SCOPE)
  set(${undefined_out} "${undefined}" PARENT_SCOPE)
endfunction()

# No C++ name and nothing of a C++ runtime among what <so> still needs.
function(check_needs_no_cxx name so)
  dynamic_symbols("${so}" exported undefined)
  foreach(symbol IN LISTS undefined)
    if(symbol MATCHES "^_Z" OR (symbol MATCHES "${VELQA_RUNTIME_SYMBOLS}"
        AND NOT symbol IN_LIST VELQA_RUNTIME_SYMBOLS_ALLOWED))
      fail("${name} needs ${symbol}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

build_module(plugin "." "${VELQA_BP_STL}" "${plugin_sources}" "--version-script=${SOURCE_DIR}/${VELQA_BP_VERSION_SCRIPT}")
if(plugin_so)
  dynamic_symbols("${plugin_so}" exported undefined)
  set(expected velqa_eeprom_open_lib velqa_format_calibration_data velqa_get_calibration_items
    velqa_get_raw_data)
  if(NOT exported STREQUAL expected)
    fail("the plug-in exports [${exported}], expected [${expected}]")
  endif()
  check_needs_no_cxx(plug-in "${plugin_so}")
endif()

if(util_sources)
  build_module(util "util" "${VELQA_BP_UTIL_STL}" "${util_sources}")
  if(util_so)
    dynamic_symbols("${util_so}" exported undefined)
    foreach(routine eeprom_autofocus_calibration eeprom_lensshading_calibration
        eeprom_whitebalance_calibration)
      if(NOT routine IN_LIST exported)
        fail("the stand-in does not export ${routine}")
      endif()
    endforeach()
    check_needs_no_cxx(stand-in "${util_so}")
  endif()
endif()

# The device form of the dual-camera paths: the target defines __ANDROID__, as the phone's
# compiler does, and the plug-in's dual-camera section above was compiled in that form.
stl_include(stl_flags "${VELQA_BP_STL}")
execute_process(
  COMMAND "${CLANG}" ${cxx_flags} -I "${SOURCE_DIR}/include"
    ${stl_flags} -isystem "${LIBC_INCLUDE}" -isystem "${WORK_DIR}/c-abi"
    -fsyntax-only "${SOURCE_DIR}/tests/android/device_paths.cpp"
  RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  fail("the device form of the dual-camera paths:\n${errors}")
endif()

if(failures)
  message(FATAL_ERROR "tree compile (stl ${VELQA_BP_STL}, the stand-in's ${VELQA_BP_UTIL_STL}):\n${failures}")
endif()
list(LENGTH plugin_sources plugin_count)
list(LENGTH util_sources util_count)
message(STATUS "tree compile: ${plugin_count} plug-in and ${util_count} stand-in sources compile "
  "for 32-bit ARM with stl ${VELQA_BP_STL} and ${VELQA_BP_UTIL_STL}; the plug-in exports its four entries; neither needs a C++ runtime symbol")
