# With IMAGELIB_SANITIZE, every target is built and linked with ASan + UBSan,
# and any UBSan report stops the program (so tests fail on it).
if(IMAGELIB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# With IMAGELIB_TSAN, every target is built with ThreadSanitizer (the
# parallel code's data races); any report fails the program.
if(IMAGELIB_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz builds instrument every target for coverage; the fuzz targets add the
# libFuzzer driver themselves.
if(IMAGELIB_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# sanitizer_system_libs(target): for programs that load the GL driver or SDL
# (see sanitizer_system_libs.cpp); does nothing outside sanitizer builds.
function(sanitizer_system_libs target)
  if(IMAGELIB_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sanitizer_system_libs.cpp)
  endif()
endfunction()
