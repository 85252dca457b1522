# zlib for the package reader and the packager.
#   host:  Debian's zlib1g-dev (find_package(ZLIB) where it is used).
#   win32: built here from zlib's own sources, which scripts/bootstrap takes
#          from Debian's source package (pinned hash) and unpacks outside the
#          repository. Debian's mingw-w64 zlib is built for speed, in whole
#          files that --gc-sections cannot trim, with the gzip reader and the
#          CRC-32 word tables: about 21 KB more of Stub.exe than it needs.
# Target: brelok_zlib (the reader for Stub.exe, the writer for the packager;
# each program keeps only what it calls).
if(BRELOK_TREE STREQUAL "host")
  return()
endif()

set(BRELOK_ZLIB_SOURCE_DIR /var/cache/brelok/zlib-1.2.13 CACHE PATH
    "zlib's unpacked sources (scripts/bootstrap puts them there)")
if(NOT EXISTS ${BRELOK_ZLIB_SOURCE_DIR}/zlib.h OR NOT EXISTS ${BRELOK_ZLIB_SOURCE_DIR}/inflate.c)
  message(FATAL_ERROR "no zlib sources in ${BRELOK_ZLIB_SOURCE_DIR}: run scripts/bootstrap "
                      "or set BRELOK_ZLIB_SOURCE_DIR")
endif()

# Our streams are zlib streams (inflateInit, compress): no gzip wrapper.
# An empty Z_TESTW leaves out the word-at-a-time CRC-32 and its 4 KB of
# tables: the only CRC-32 taken is over a small information file.
# What Stub.exe takes is built for size, but for the two loops every byte of
# a deflate block passes through (the decoder's fast path and the Adler-32
# check): -O2 there costs under 1 KB. The writer is the packager's alone.
set(ZLIB_SMALL_SOURCES
  ${BRELOK_ZLIB_SOURCE_DIR}/crc32.c
  ${BRELOK_ZLIB_SOURCE_DIR}/inflate.c
  ${BRELOK_ZLIB_SOURCE_DIR}/inftrees.c
  ${BRELOK_ZLIB_SOURCE_DIR}/zutil.c)
set(ZLIB_FAST_SOURCES
  ${BRELOK_ZLIB_SOURCE_DIR}/adler32.c
  ${BRELOK_ZLIB_SOURCE_DIR}/inffast.c
  ${BRELOK_ZLIB_SOURCE_DIR}/compress.c
  ${BRELOK_ZLIB_SOURCE_DIR}/deflate.c
  ${BRELOK_ZLIB_SOURCE_DIR}/trees.c
  ${BRELOK_ZLIB_SOURCE_DIR}/uncompr.c)
add_library(brelok_zlib STATIC ${ZLIB_SMALL_SOURCES} ${ZLIB_FAST_SOURCES})
# Ahead of the compiler's own include directory, which holds Debian's zlib.h.
target_include_directories(brelok_zlib SYSTEM PUBLIC ${BRELOK_ZLIB_SOURCE_DIR})
target_compile_definitions(brelok_zlib PRIVATE NO_GZIP Z_TESTW=)
# Not our code: its warnings are zlib's to mend.
target_compile_options(brelok_zlib PRIVATE -w)
set_source_files_properties(${ZLIB_SMALL_SOURCES} TARGET_DIRECTORY brelok_zlib PROPERTIES COMPILE_OPTIONS -Os)
set_source_files_properties(${ZLIB_FAST_SOURCES} TARGET_DIRECTORY brelok_zlib PROPERTIES COMPILE_OPTIONS -O2)
# The fixed-code tables (2 KB) are built in memory at the first fixed block
# rather than carried in the file. zlib fills them behind an unguarded
# first-time flag, so two threads inflating at once could race; every
# program here inflates on one thread only. With a section per item the
# compiler gives the zeroed tables data space in the file: one section for
# the file puts them in .bss.
set_source_files_properties(${BRELOK_ZLIB_SOURCE_DIR}/inflate.c TARGET_DIRECTORY brelok_zlib PROPERTIES
  COMPILE_DEFINITIONS BUILDFIXED)
set_property(SOURCE ${BRELOK_ZLIB_SOURCE_DIR}/inflate.c TARGET_DIRECTORY brelok_zlib APPEND PROPERTY
  COMPILE_OPTIONS -fno-data-sections)
# The same for the CRC-32 table (1 KB), built at the first CRC-32 under a
# C11 atomic once-flag, so safe from any thread.
set_source_files_properties(${BRELOK_ZLIB_SOURCE_DIR}/crc32.c TARGET_DIRECTORY brelok_zlib PROPERTIES
  COMPILE_DEFINITIONS DYNAMIC_CRC_TABLE)
set_property(SOURCE ${BRELOK_ZLIB_SOURCE_DIR}/crc32.c TARGET_DIRECTORY brelok_zlib APPEND PROPERTY
  COMPILE_OPTIONS -fno-data-sections)
