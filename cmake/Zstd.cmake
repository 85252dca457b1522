# zstd for the package reader and the packager.
#   host:  Debian's libzstd (libzstd-dev) for both; the host tests exercise
#          the same reader code over the same format.
#   win32: built here from zstd's own sources, which scripts/bootstrap takes
#          from Debian's source package (pinned hash) and unpacks outside the
#          repository. Stub.exe gets the decoder alone (no legacy formats,
#          the small variants of the entropy and sequence decoders); the
#          Windows packager adds the encoder on top.
# Targets: brelok_zstd_decoder, brelok_zstd (decoder and encoder).
if(BRELOK_TREE STREQUAL "host")
  find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
  find_library(ZSTD_LIBRARY zstd REQUIRED)
  add_library(brelok_zstd_decoder INTERFACE)
  target_include_directories(brelok_zstd_decoder INTERFACE ${ZSTD_INCLUDE_DIR})
  target_link_libraries(brelok_zstd_decoder INTERFACE ${ZSTD_LIBRARY})
  add_library(brelok_zstd INTERFACE)
  target_link_libraries(brelok_zstd INTERFACE brelok_zstd_decoder)
  return()
endif()

set(BRELOK_ZSTD_SOURCE_DIR /var/cache/brelok/zstd-1.5.4 CACHE PATH
    "zstd's unpacked sources (scripts/bootstrap puts them there)")
set(ZSTD_LIB_DIR ${BRELOK_ZSTD_SOURCE_DIR}/lib)
if(NOT EXISTS ${ZSTD_LIB_DIR}/zstd.h OR NOT EXISTS ${ZSTD_LIB_DIR}/decompress/zstd_decompress.c)
  message(FATAL_ERROR "no zstd sources in ${BRELOK_ZSTD_SOURCE_DIR}: run scripts/bootstrap "
                      "or set BRELOK_ZSTD_SOURCE_DIR")
endif()

# Size before speed where zstd offers the choice: single-symbol Huffman, the
# short-offset sequence decoder only, no error texts, -Os and no inlining for
# the code a block passes once (headers, tables, the frame loop). Speed where
# every byte passes, measured under Wine on the decode alone (make
# bench-setup's payloads):
# - the checksum (xxhash) at -O2: at -Os its 64-bit rounds take half the
#   decoding time, and -O2 costs no byte;
# - the sequence decoder at -O2 without code alignment, unrolling,
#   vectorising or inlining past small functions: -Os copies each match with
#   "rep movs", 5 to 7 times slower than -O2 on text and programs; plain -O2
#   costs 8 KB, these limits 2.5 KB for the same speed within the noise.
set(ZSTD_DECODER_DEFINITIONS ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM ZSTD_STRIP_ERROR_STRINGS HUF_FORCE_DECOMPRESS_X1
    ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT)
set(ZSTD_DECODER_SMALL_SOURCES
  ${ZSTD_LIB_DIR}/common/debug.c
  ${ZSTD_LIB_DIR}/common/entropy_common.c
  ${ZSTD_LIB_DIR}/common/error_private.c
  ${ZSTD_LIB_DIR}/common/fse_decompress.c
  ${ZSTD_LIB_DIR}/common/zstd_common.c
  ${ZSTD_LIB_DIR}/decompress/huf_decompress.c
  ${ZSTD_LIB_DIR}/decompress/zstd_ddict.c
  ${ZSTD_LIB_DIR}/decompress/zstd_decompress.c)
set(ZSTD_DECODER_CHECKSUM_SOURCES ${ZSTD_LIB_DIR}/common/xxhash.c)
set(ZSTD_DECODER_SEQUENCE_SOURCES ${ZSTD_LIB_DIR}/decompress/zstd_decompress_block.c)
add_library(brelok_zstd_decoder STATIC ${ZSTD_DECODER_SMALL_SOURCES} ${ZSTD_DECODER_CHECKSUM_SOURCES}
  ${ZSTD_DECODER_SEQUENCE_SOURCES})
target_include_directories(brelok_zstd_decoder SYSTEM PUBLIC ${ZSTD_LIB_DIR})
target_compile_definitions(brelok_zstd_decoder PRIVATE ${ZSTD_DECODER_DEFINITIONS})
# Not our code: its warnings are zstd's to mend.
target_compile_options(brelok_zstd_decoder PRIVATE -w)
set_source_files_properties(${ZSTD_DECODER_SMALL_SOURCES} TARGET_DIRECTORY brelok_zstd_decoder PROPERTIES
  COMPILE_DEFINITIONS ZSTD_NO_INLINE COMPILE_OPTIONS -Os)
set_source_files_properties(${ZSTD_DECODER_CHECKSUM_SOURCES} TARGET_DIRECTORY brelok_zstd_decoder PROPERTIES
  COMPILE_OPTIONS -O2)
set_source_files_properties(${ZSTD_DECODER_SEQUENCE_SOURCES} TARGET_DIRECTORY brelok_zstd_decoder PROPERTIES
  COMPILE_OPTIONS "-O2;-falign-functions=1;-falign-jumps=1;-falign-loops=1;-falign-labels=1;-fno-unroll-loops;-fno-tree-vectorize;-fno-peel-loops;-finline-limit=20")

file(GLOB ZSTD_ENCODER_SOURCES ${ZSTD_LIB_DIR}/compress/*.c)
add_library(brelok_zstd STATIC EXCLUDE_FROM_ALL ${ZSTD_ENCODER_SOURCES}
  ${ZSTD_LIB_DIR}/common/pool.c ${ZSTD_LIB_DIR}/common/threading.c)
target_compile_definitions(brelok_zstd PRIVATE ${ZSTD_DECODER_DEFINITIONS})
target_compile_options(brelok_zstd PRIVATE -O2 -w)
target_link_libraries(brelok_zstd PUBLIC brelok_zstd_decoder)
