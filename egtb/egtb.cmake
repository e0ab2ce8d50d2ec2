# Endgame tables: the engine links the Gaviota probing library statically,
# and the bitbase library egbbso.so is built from egtb/egbbso.
#
# x86-64 uses Debian's libgaviotatb-dev and zlib1g-dev. For i386 the two
# packages' i386 builds are unpacked into a folder by
# tools/fetch-gaviota-i386.sh (the test runner's set-up does it; the build
# never downloads anything); give it with -DKELVO_GAVIOTA_ROOT=<folder>
# (default: <build dir>/gaviota-i386).
if(KELVO_32BIT)
  set(KELVO_GAVIOTA_ROOT "${CMAKE_BINARY_DIR}/gaviota-i386" CACHE PATH
      "Folder holding the unpacked i386 Gaviota and zlib packages")
  if(NOT EXISTS "${KELVO_GAVIOTA_ROOT}/usr/lib/libgaviotatb.a")
    message(FATAL_ERROR "i386 Gaviota library missing in ${KELVO_GAVIOTA_ROOT}: run "
                        "bash tools/fetch-gaviota-i386.sh ${KELVO_GAVIOTA_ROOT} first")
  endif()
  set(KELVO_GAVIOTA_INCLUDE "${KELVO_GAVIOTA_ROOT}/usr/include")
  set(KELVO_GAVIOTA_LIB "${KELVO_GAVIOTA_ROOT}/usr/lib/libgaviotatb.a")
  set(KELVO_ZLIB_LIB "${KELVO_GAVIOTA_ROOT}/usr/lib/i386-linux-gnu/libz.a")
else()
  find_path(KELVO_GAVIOTA_INCLUDE gtb-probe.h REQUIRED)
  find_library(KELVO_GAVIOTA_LIB NAMES libgaviotatb.a gaviotatb REQUIRED)
  # zlib1g-dev gives the static library; the runtime package alone will do.
  find_library(KELVO_ZLIB_LIB NAMES libz.a z libz.so.1 REQUIRED)
endif()

add_library(kelvo_gaviota INTERFACE)
target_include_directories(kelvo_gaviota SYSTEM INTERFACE ${KELVO_GAVIOTA_INCLUDE})
target_link_libraries(kelvo_gaviota INTERFACE ${KELVO_GAVIOTA_LIB} ${KELVO_ZLIB_LIB}
                      Threads::Threads m)
target_link_libraries(kelvo_core PUBLIC kelvo_gaviota)

# Syzygy tables: Debian's Fathom prober, which it ships as a shared library
# only. x86-64 links libfathom-dev's library. The i386 program links the
# i386 runtime package libfathom1:i386, which installs beside the amd64 one
# through multiarch (tools/install-fathom-i386.sh); the header is the same for
# both architectures. Fathom's tb_init has the name of one in the Gaviota
# library, which wins at link time; egtb/syzygy.cpp looks Fathom's up itself.
#
# KELVO_SYZYGY: AUTO uses Fathom when it is found, ON requires it, OFF leaves
# it out; a build with the tests needs it. Without it egtb/syzygy_absent.cpp
# stands in for egtb/syzygy.cpp: the program builds and runs, and says so
# when Syzygy tables are asked for.
set(KELVO_SYZYGY AUTO CACHE STRING "Syzygy tables through Fathom: AUTO, ON or OFF")
set_property(CACHE KELVO_SYZYGY PROPERTY STRINGS AUTO ON OFF)
set(KELVO_FATHOM_FOUND OFF)
set(KELVO_FATHOM_HINT "configure without -DKELVO_SYZYGY=OFF")
if(NOT KELVO_SYZYGY STREQUAL "OFF")
  find_path(KELVO_FATHOM_INCLUDE tbprobe.h)
  if(KELVO_32BIT)
    find_library(KELVO_FATHOM_LIB NAMES libfathom.so.1 PATHS /usr/lib/i386-linux-gnu
                 NO_DEFAULT_PATH)
    set(KELVO_FATHOM_HINT "run tools/install-fathom-i386.sh (installs libfathom1:i386)")
  else()
    find_library(KELVO_FATHOM_LIB NAMES fathom libfathom.so.1)
    set(KELVO_FATHOM_HINT "install libfathom-dev")
  endif()
  if(KELVO_FATHOM_INCLUDE AND KELVO_FATHOM_LIB)
    set(KELVO_FATHOM_FOUND ON)
  elseif(KELVO_SYZYGY STREQUAL "ON")
    message(FATAL_ERROR "Fathom library missing (KELVO_SYZYGY=ON): ${KELVO_FATHOM_HINT}")
  endif()
endif()
get_target_property(KELVO_CORE_SOURCES kelvo_core SOURCES)
if(KELVO_FATHOM_FOUND)
  list(REMOVE_ITEM KELVO_CORE_SOURCES ${CMAKE_SOURCE_DIR}/egtb/syzygy_absent.cpp)
  add_library(kelvo_fathom INTERFACE)
  target_include_directories(kelvo_fathom SYSTEM INTERFACE ${KELVO_FATHOM_INCLUDE})
  target_link_libraries(kelvo_fathom INTERFACE ${KELVO_FATHOM_LIB})
  target_link_libraries(kelvo_core PUBLIC kelvo_fathom)
elseif(KELVO_TESTS)
  # The tests probe the test tables, so a build with them needs Fathom.
  message(FATAL_ERROR "Fathom library missing: ${KELVO_FATHOM_HINT}, or configure "
                      "with -DKELVO_TESTS=OFF to build the program without Syzygy tables")
else()
  message(STATUS "Syzygy tables left out; to have them: ${KELVO_FATHOM_HINT}")
  list(REMOVE_ITEM KELVO_CORE_SOURCES ${CMAKE_SOURCE_DIR}/egtb/syzygy.cpp)
endif()
set_property(TARGET kelvo_core PROPERTY SOURCES ${KELVO_CORE_SOURCES})

# The bitbase library, loaded by the engine at run time.
if(EXISTS "${CMAKE_SOURCE_DIR}/egtb/egbbso/egbbso.cpp")
  add_library(egbbso MODULE ${CMAKE_SOURCE_DIR}/egtb/egbbso/egbbso.cpp)
  set_target_properties(egbbso PROPERTIES PREFIX "" OUTPUT_NAME "egbbso"
                        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  target_link_libraries(egbbso PRIVATE kelvo_gaviota)
  # Gaviota's own symbols stay inside the library, so its tables never mix
  # with the engine's copy.
  target_link_options(egbbso PRIVATE -Wl,--exclude-libs,ALL)
  # Built with everything else, next to the program, for the tests.
  add_dependencies(kelvo_core egbbso)
endif()
