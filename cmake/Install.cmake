# cmake --install: the programs with their data files, the image library,
# its headers (include/imagelib, which the exported target puts on the
# include path, so consumers write #include <Image.h>), a CMake package
# (find_package(imagelib) -> imagelib::imagelib) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(IMAGELIB_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/imagelib)
target_include_directories(imagelib PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/imagelib>)
set_target_properties(imagelib PROPERTIES EXPORT_NAME imagelib)

install(TARGETS imagelib EXPORT imagelibTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES imagelib/include/Image.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imagelib)
if(EXISTS ${PROJECT_SOURCE_DIR}/imagelib/include/Texture.h AND IMAGELIB_BUILD_PROGRAMS)
  install(FILES imagelib/include/Texture.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imagelib)
endif()
install(EXPORT imagelibTargets NAMESPACE imagelib:: DESTINATION ${IMAGELIB_INSTALL_CMAKEDIR})

if(IMAGELIB_BUILD_PROGRAMS)
  set(IMAGELIB_WITH_GL 1)
  set(IMAGELIB_PC_LIBS "-lGL")
else()
  set(IMAGELIB_WITH_GL 0)
  set(IMAGELIB_PC_LIBS "")
endif()
configure_package_config_file(cmake/imagelibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/imagelibConfig.cmake
  INSTALL_DESTINATION ${IMAGELIB_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/imagelibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imagelibConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/imagelibConfigVersion.cmake
        DESTINATION ${IMAGELIB_INSTALL_CMAKEDIR})
configure_file(cmake/imagelib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/imagelib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imagelib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Programs and the data files they read from their working folder.
foreach(prog game_textured game_sound sphere_demo imagetool)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(IMAGELIB_BUILD_PROGRAMS)
  install(DIRECTORY ${GAME_DATA_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/imagelib-demos
          FILES_MATCHING PATTERN "*.bmp" PATTERN "*.wav")
endif()
