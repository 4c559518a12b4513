# A tool test: a GoogleTest program that runs the built programs and plug-ins, or reads files of
# the build, found through compile definitions.
#
#   velqa_tool_test(<name> <source>...
#     [TARGETS <KEY>=<target>...]   VELQA_<KEY> names the target's file, built before the test
#     [FILES <KEY>=<path>...]       VELQA_<KEY> names the file
#     [DEFINITIONS <definition>...] other compile definitions
#     [LINK <library>...]           libraries beyond the tool runner, JSON and GoogleTest
#     [DEPENDS <target>...]         targets that make the files
#     [PROPERTIES <name> <value>...]) properties of each discovered test
#
# Its tests are discovered from the program (under the build's emulator where there is one).
function(velqa_tool_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TARGETS;FILES;DEFINITIONS;LINK;DEPENDS;PROPERTIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  set(definitions "")
  set(dependencies ${arg_DEPENDS})
  foreach(kind TARGETS FILES)
    foreach(pair IN LISTS arg_${kind})
      if(NOT pair MATCHES "^([A-Z_]+)=(.+)$")
        message(FATAL_ERROR "velqa_tool_test(${name}): ${kind} takes KEY=value, not '${pair}'")
      endif()
      if(kind STREQUAL "TARGETS")
        list(APPEND definitions "VELQA_${CMAKE_MATCH_1}=\"$<TARGET_FILE:${CMAKE_MATCH_2}>\"")
        list(APPEND dependencies ${CMAKE_MATCH_2})
      else()
        list(APPEND definitions "VELQA_${CMAKE_MATCH_1}=\"${CMAKE_MATCH_2}\"")
      endif()
    endforeach()
  endforeach()
  target_compile_definitions(${name} PRIVATE ${definitions} ${arg_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${arg_LINK} velqa_tool_runner nlohmann_json::nlohmann_json
    GTest::gtest_main velqa_warnings)
  list(REMOVE_DUPLICATES dependencies)
  if(dependencies)
    add_dependencies(${name} ${dependencies})
  endif()
  if(arg_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
