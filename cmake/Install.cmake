# cmake --install: the programs with their data files, the image library,
# its headers (include/imagelib, which the exported target puts on the
# include path, so consumers write #include <Image.h>), a CMake package
# (find_package(imagelib) -> imagelib::imagelib) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(IMAGELIB_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/imagelib)
target_include_directories(imagelib PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/imagelib>)
set_target_properties(imagelib PROPERTIES EXPORT_NAME imagelib)

set(IMAGELIB_INSTALL_TARGETS imagelib)
if(TARGET imagelib_gl)
  list(APPEND IMAGELIB_INSTALL_TARGETS imagelib_gl)
endif()
install(TARGETS ${IMAGELIB_INSTALL_TARGETS} EXPORT imagelibTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES imagelib/include/Image.h imagelib/include/ImageFile.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/imagelib)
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
# The .pc file finds the prefix from its own folder (pkg-config's pcfiledir),
# so it stays right for `cmake --install --prefix` and for a moved tree.
if(IS_ABSOLUTE "${IMAGELIB_PREFIX_FROM_PCDIR}")
  set(IMAGELIB_PC_PREFIX "${IMAGELIB_PREFIX_FROM_PCDIR}")
else()
  set(IMAGELIB_PC_PREFIX "\${pcfiledir}/${IMAGELIB_PREFIX_FROM_PCDIR}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(IMAGELIB_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(IMAGELIB_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(cmake/imagelib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/imagelib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imagelib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Programs and their data files (read from the working folder, else from
# this data folder, found from the program's own path).
foreach(prog game_textured game_sound sphere_demo imagetool)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(IMAGELIB_BUILD_PROGRAMS)
  install(DIRECTORY ${GAME_DATA_DIR}/ DESTINATION ${IMAGELIB_DATA_INSTALL_DIR}
          FILES_MATCHING PATTERN "*.bmp" PATTERN "*.wav")
endif()
