# The host tree drives the cross trees, so that one configure, one build and
# one ctest cover everything. Each cross tree lives beside the host tree.
include(ExternalProject)

set(BRELOK_ZSTD_SOURCE_DIR /var/cache/brelok/zstd-1.5.4 CACHE PATH
    "zstd's unpacked sources for the Windows tree (scripts/bootstrap puts them there)")
set(BRELOK_ZLIB_SOURCE_DIR /var/cache/brelok/zlib-1.2.13 CACHE PATH
    "zlib's unpacked sources for the Windows tree (scripts/bootstrap puts them there)")
set(WIN32_BINARY_DIR ${CMAKE_BINARY_DIR}/win32)
set(EFI_BINARY_DIR ${CMAKE_BINARY_DIR}/efi)

ExternalProject_Add(win32_tree
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${WIN32_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DCMAKE_BUILD_TYPE=MinSizeRel
             -DBRELOK_ZSTD_SOURCE_DIR=${BRELOK_ZSTD_SOURCE_DIR}
             -DBRELOK_ZLIB_SOURCE_DIR=${BRELOK_ZLIB_SOURCE_DIR}
             -G ${CMAKE_GENERATOR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/efi-x86_64.cmake)
  ExternalProject_Add(efi_tree
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${EFI_BINARY_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/efi-x86_64.cmake
               -DCMAKE_BUILD_TYPE=Release
               -G ${CMAKE_GENERATOR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endif()
