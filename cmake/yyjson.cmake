# yyjson 0.10 for the library.
#   QUOR_YYJSON=source (default): compiled in from a yyjson source tree,
#     QUOR_YYJSON_SOURCE_DIR (scripts/setup fetches one into its cache), with
#     hidden symbols and only the reader and the writer.
#   QUOR_YYJSON=system: the distribution's shared library, for packagers.
# Either way the target yyjson::yyjson carries it for the tests and tools,
# and quor_yyjson_into(TARGET) puts it into the shipped object: its source
# compiled with the object's own flags (and link-time optimisation), or the
# system library linked.
set(QUOR_YYJSON source CACHE STRING "yyjson: source (compiled in) or system")
set_property(CACHE QUOR_YYJSON PROPERTY STRINGS source system)

if(QUOR_YYJSON STREQUAL "system")
  find_package(yyjson CONFIG QUIET)
  if(NOT TARGET yyjson::yyjson)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(YYJSON REQUIRED IMPORTED_TARGET yyjson>=0.10)
    add_library(yyjson::yyjson ALIAS PkgConfig::YYJSON)
  endif()
  function(quor_yyjson_into target)
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:yyjson::yyjson>)
  endfunction()
  return()
elseif(NOT QUOR_YYJSON STREQUAL "source")
  message(FATAL_ERROR "QUOR_YYJSON is '${QUOR_YYJSON}': use source or system")
endif()

if(DEFINED ENV{QUOR_CACHE_DIR})
  set(_quor_cache "$ENV{QUOR_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_quor_cache "$ENV{XDG_CACHE_HOME}/brenvik-realdebrid")
else()
  set(_quor_cache "$ENV{HOME}/.cache/brenvik-realdebrid")
endif()
set(QUOR_YYJSON_SOURCE_DIR "${_quor_cache}/yyjson-0.10.0" CACHE PATH
    "A yyjson 0.10 source tree (holding src/yyjson.c and src/yyjson.h)")

set(_yy_c "${QUOR_YYJSON_SOURCE_DIR}/src/yyjson.c")
set(_yy_h "${QUOR_YYJSON_SOURCE_DIR}/src/yyjson.h")
set(_yy_hint "Run scripts/setup, which fetches it, or pass -DQUOR_YYJSON_SOURCE_DIR=<a yyjson 0.10 source tree>.")
if(NOT EXISTS "${_yy_c}" OR NOT EXISTS "${_yy_h}")
  message(FATAL_ERROR "No yyjson source in QUOR_YYJSON_SOURCE_DIR=${QUOR_YYJSON_SOURCE_DIR} "
                      "(src/yyjson.c and src/yyjson.h expected). ${_yy_hint}")
endif()
file(STRINGS "${_yy_h}" _yy_ver REGEX "^#define YYJSON_VERSION_STRING ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _yy_ver "${_yy_ver}")
if(NOT _yy_ver MATCHES "^0\\.10\\.[0-9]+$")
  message(FATAL_ERROR "QUOR_YYJSON_SOURCE_DIR=${QUOR_YYJSON_SOURCE_DIR} holds yyjson "
                      "'${_yy_ver}', not 0.10. ${_yy_hint}")
endif()

# Hidden symbols: yyjson_api is the library's export attribute; empty, the
# hidden visibility preset applies. The exclusions drop what the library
# never calls (JSON pointer and patch, the non-standard reader flags, the
# incremental reader); UTF-8 validation and the fast number conversion stay.
set(QUOR_YYJSON_DEFS yyjson_api= YYJSON_DISABLE_UTILS=1 YYJSON_DISABLE_NON_STANDARD=1
    YYJSON_DISABLE_INCR_READER=1)
add_library(quor_yyjson STATIC "${_yy_c}")
set_target_properties(quor_yyjson PROPERTIES
  POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden C_STANDARD 11)
target_include_directories(quor_yyjson SYSTEM PUBLIC "${QUOR_YYJSON_SOURCE_DIR}/src")
target_compile_definitions(quor_yyjson PUBLIC ${QUOR_YYJSON_DEFS})
add_library(yyjson::yyjson ALIAS quor_yyjson)

function(quor_yyjson_into target)
  target_sources(${target} PRIVATE "${_yy_c}")
  target_include_directories(${target} SYSTEM PRIVATE "${QUOR_YYJSON_SOURCE_DIR}/src")
  target_compile_definitions(${target} PRIVATE ${QUOR_YYJSON_DEFS})
endfunction()
