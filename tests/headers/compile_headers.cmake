# Compiles each public header on its own, twice included, as C11 and as C++20 with the build's
# own compilers (so the cross compilers where the target is 32-bit ARM, where the record's
# offsets are asserted). A header that slips in a C++-only construct fails the C compile here.
#
# -DC_COMPILER= -DCXX_COMPILER= -DSOURCE_DIR= -DWORK_DIR= -DHEADERS=a.h;b.h

foreach(var C_COMPILER CXX_COMPILER SOURCE_DIR WORK_DIR HEADERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(strict -Wall -Wextra -Werror -pedantic -fsyntax-only "-I${SOURCE_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failed "")
foreach(header IN LISTS HEADERS)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  foreach(lang c cpp)
    set(unit "${WORK_DIR}/${stem}.${lang}")
    file(WRITE "${unit}" "#include \"${header}\"\n#include \"${header}\"\n")
    if(lang STREQUAL "c")
      set(command "${C_COMPILER}" -x c -std=c11 ${strict} "${unit}")
    else()
      set(command "${CXX_COMPILER}" -x c++ -std=c++20 ${strict} "${unit}")
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      message("${header} as ${lang}:\n${out}")
      list(APPEND failed "${header} (${lang})")
    endif()
  endforeach()
endforeach()

if(failed)
  message(FATAL_ERROR "headers that do not compile: ${failed}")
endif()
