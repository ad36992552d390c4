# Helpers that give every target of this project the same compiler settings.

set(KELP_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
# GCC 12 reports false -Wrestrict (and -Wstringop-overflow) errors inside libstdc++'s
# std::string when optimising (GCC bug 105329); they say nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KELP_WARNINGS -Wno-restrict -Wno-stringop-overflow)
endif()
set(KELP_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# kelp_target_defaults(<target>): warnings as errors and, when enabled, the sanitizers.
function(kelp_target_defaults target)
  target_compile_options(${target} PRIVATE ${KELP_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  if(KELP_SANITIZE)
    target_compile_options(${target} PUBLIC ${KELP_SANITIZER_FLAGS})
    target_link_options(${target} PUBLIC ${KELP_SANITIZER_FLAGS})
  endif()
endfunction()

# kelp_library(<name> SOURCES ... [DEPS ...])
function(kelp_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  kelp_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kelp_test(<name> LABEL unit|e2e SOURCES ... [DEPS ...] [TIMEOUT s])
# One GoogleTest binary, registered with ctest as one test carrying the label.
function(kelp_test name)
  if(NOT KELP_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL MATCHES "^(unit|e2e)$")
    message(FATAL_ERROR "kelp_test(${name}): LABEL must be unit or e2e")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  kelp_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest)
  if(ARG_LABEL STREQUAL "e2e")
    target_link_libraries(${name} PRIVATE kube_envtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "KELP_SOURCE_DIR=${PROJECT_SOURCE_DIR};KELP_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_LABEL STREQUAL "e2e")
    # e2e binaries each start a control plane; running two at once on a small machine
    # only makes both slower.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK controlplane)
  endif()
endfunction()
