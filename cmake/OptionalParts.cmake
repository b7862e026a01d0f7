# The tests, benchmarks and fuzz targets need tools the library and the
# programs do not. When one is missing, its part is left out with a notice and
# the configure goes on, so installing or running the programs never needs it.
# Each check turns the option off for this configure only (the cached choice
# stays, so the part comes back once the tool is installed).

# They reach the library's internals, which a shared library does not export.
if(BUILD_SHARED_LIBS AND (IMAGELIB_BUILD_TESTS OR IMAGELIB_BUILD_BENCH OR IMAGELIB_BUILD_FUZZ))
  message(NOTICE "imagelib: a shared library hides the internals the tests, benchmarks and fuzz targets "
                 "reach; leaving them out (build them without BUILD_SHARED_LIBS)")
  set(IMAGELIB_BUILD_TESTS OFF)
  set(IMAGELIB_BUILD_BENCH OFF)
  set(IMAGELIB_BUILD_FUZZ OFF)
endif()

if(IMAGELIB_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gmock)
    message(NOTICE "imagelib: GoogleTest or GoogleMock not found (Debian: libgtest-dev libgmock-dev); "
                   "leaving out the tests")
    set(IMAGELIB_BUILD_TESTS OFF)
  endif()
endif()

if(IMAGELIB_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT TARGET benchmark::benchmark)
    message(NOTICE "imagelib: Google Benchmark not found (Debian: libbenchmark-dev); "
                   "leaving out the benchmarks")
    set(IMAGELIB_BUILD_BENCH OFF)
  endif()
endif()

if(IMAGELIB_BUILD_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address,undefined)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
  ]] IMAGELIB_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT IMAGELIB_HAVE_LIBFUZZER)
    unset(IMAGELIB_HAVE_LIBFUZZER CACHE)   # checked again next time
    message(NOTICE "imagelib: ${CMAKE_CXX_COMPILER} cannot build libFuzzer targets "
                   "(they need clang++ and Debian's clang and libclang-rt-dev); leaving out the fuzz targets")
    set(IMAGELIB_BUILD_FUZZ OFF)
  endif()
endif()
