# cmake --install: the programs with their data files, the two libraries,
# their headers (include/imagelib, which the exported targets put on the
# include path, so consumers write #include <Image.h>), a CMake package
# (find_package(imagelib) -> imagelib::imagelib; COMPONENTS gl adds
# imagelib::gl) and the pkg-config files imagelib.pc and imagelib-gl.pc.
include(CMakePackageConfigHelpers)

set(IMAGELIB_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/imagelib)
set(IMAGELIB_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/imagelib)
target_include_directories(imagelib PUBLIC $<INSTALL_INTERFACE:${IMAGELIB_INSTALL_HEADERDIR}>)
set_target_properties(imagelib PROPERTIES EXPORT_NAME imagelib)

# One export set per library: the package loads the gl one (and looks for
# OpenGL) only when the gl component is asked for.
install(TARGETS imagelib EXPORT imagelibTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${IMAGELIB_INSTALL_HEADERDIR})
install(EXPORT imagelibTargets NAMESPACE imagelib:: DESTINATION ${IMAGELIB_INSTALL_CMAKEDIR})
if(TARGET imagelib_gl)
  install(TARGETS imagelib_gl EXPORT imagelibGLTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          PUBLIC_HEADER DESTINATION ${IMAGELIB_INSTALL_HEADERDIR})
  install(EXPORT imagelibGLTargets NAMESPACE imagelib:: DESTINATION ${IMAGELIB_INSTALL_CMAKEDIR})
endif()

configure_package_config_file(cmake/imagelibConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/imagelibConfig.cmake
  INSTALL_DESTINATION ${IMAGELIB_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/imagelibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imagelibConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/imagelibConfigVersion.cmake
        DESTINATION ${IMAGELIB_INSTALL_CMAKEDIR})
# The .pc files find the prefix from their own folder (pkg-config's
# pcfiledir), so they stay right for `cmake --install --prefix` and for a
# moved tree.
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
# A static library needs Highway on the consumer's link line even without
# --static (the README's recipe); a shared one names it itself.
get_target_property(IMAGELIB_TYPE imagelib TYPE)
if(IMAGELIB_TYPE STREQUAL "STATIC_LIBRARY")
  set(IMAGELIB_PC_STATIC_LIBS " -lhwy")
else()
  set(IMAGELIB_PC_STATIC_LIBS "")
endif()
set(IMAGELIB_PC_FILES imagelib)
if(TARGET imagelib_gl)
  list(APPEND IMAGELIB_PC_FILES imagelib-gl)
endif()
foreach(pc ${IMAGELIB_PC_FILES})
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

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
