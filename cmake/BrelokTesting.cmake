# Compiler settings and test plumbing shared by the host and win32 trees.
include(CTest)

if(BRELOK_TREE STREQUAL "host")
  option(BRELOK_SANITIZE "build the host tree with AddressSanitizer and UBSan" ON)
  if(BRELOK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  add_compile_options(-Wall -Wextra)
elseif(BRELOK_TREE STREQUAL "win32")
  # Small, static, no mingw DLLs beside the program.
  add_compile_options(-Wall -Wextra -ffunction-sections -fdata-sections)
  add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--gc-sections)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
endif()

if(BRELOK_TREE STREQUAL "host" OR BRELOK_TREE STREQUAL "win32")
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
endif()
