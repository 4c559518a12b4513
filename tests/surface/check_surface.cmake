cmake_minimum_required(VERSION 3.25)
# Checks the binary surface of the plug-in with the toolchain's own readelf and nm:
#   cmake -DREADELF=... -DNM=... -DPLUGIN=... -DUTIL=... -P check_surface.cmake

include("${CMAKE_CURRENT_LIST_DIR}/runtime_symbols.cmake")

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# Defined dynamic symbols with global or weak binding, as "TYPE NAME" lines.
function(defined_symbols lib out)
  run(syms ${READELF} -W --dyn-syms ${lib})
  string(REPLACE "\n" ";" lines "${syms}")
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ ([A-Z]+) +(GLOBAL|WEAK) +DEFAULT +([A-Z0-9]+) +([^ @]+)")
      if(NOT CMAKE_MATCH_3 STREQUAL "UND")
        list(APPEND found "${CMAKE_MATCH_1} ${CMAKE_MATCH_4}")
      endif()
    endif()
  endforeach()
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# 1. Exactly four exported functions, unmangled.
defined_symbols(${PLUGIN} exported)
set(expected "FUNC velqa_eeprom_open_lib;FUNC velqa_format_calibration_data;FUNC velqa_get_calibration_items;FUNC velqa_get_raw_data")
list(SORT expected)
if(NOT exported STREQUAL expected)
  fail("plug-in exports [${exported}], expected [${expected}]")
endif()

# 2. What the plug-in needs, and where it looks for it.
run(dynamic ${READELF} -W -d ${PLUGIN})
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" needed_lines "${dynamic}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${line}")
  list(APPEND needed "${name}")
endforeach()
list(SORT needed)
list(LENGTH needed needed_count)
if(NOT needed_count EQUAL 3 OR NOT needed MATCHES "^libc\\.so[^;]*;liblog\\.so[^;]*;libvistra_eeprom_util\\.so$")
  fail("plug-in NEEDED [${needed}], expected libc, liblog and libvistra_eeprom_util only")
endif()
if(NOT dynamic MATCHES "\\(RUNPATH\\)[^[]*\\[\\$ORIGIN[]:]")
  fail("plug-in RUNPATH does not start with $ORIGIN")
endif()

# 3. No allocator, no C++ runtime, no exception support.
run(syms ${READELF} -W --dyn-syms ${PLUGIN})
string(REPLACE "\n" ";" lines "${syms}")
foreach(line IN LISTS lines)
  if(line MATCHES " UND +([^ @]+)")
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "${VELQA_RUNTIME_SYMBOLS}" AND NOT name IN_LIST VELQA_RUNTIME_SYMBOLS_ALLOWED)
      fail("plug-in refers to ${name}")
    endif()
  endif()
endforeach()

# 4. No static constructor of the project's own.
run(all_syms ${NM} ${PLUGIN})
if(all_syms MATCHES "_GLOBAL__sub_I|__cxx_global_var_init|_GLOBAL__I_")
  fail("plug-in has a static constructor")
endif()

# 5. The utility library exports the three routines the descriptor binds.
defined_symbols(${UTIL} util_exported)
foreach(routine eeprom_autofocus_calibration eeprom_whitebalance_calibration eeprom_lensshading_calibration)
  if(NOT "FUNC ${routine}" IN_LIST util_exported)
    fail("utility library does not export ${routine}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "binary surface:\n${failures}")
endif()
message(STATUS "binary surface: four entries, NEEDED [${needed}], no allocator, no C++ runtime")
