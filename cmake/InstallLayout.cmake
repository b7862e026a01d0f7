# Paths between the installed folders, relative so that an installed tree
# still works after it is moved (configured before any target exists).
#   IMAGELIB_DATA_FROM_BINDIR  the programs' data folder, seen from bin/
#   IMAGELIB_PREFIX_FROM_PCDIR the prefix, seen from lib/pkgconfig/

# imagelib_relative_path(var from to): the path from one install folder to
# another, both relative to the prefix; absolute folders stay absolute.
function(imagelib_relative_path var from to)
  if(IS_ABSOLUTE "${to}")
    set(${var} "${to}" PARENT_SCOPE)
  elseif(IS_ABSOLUTE "${from}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${to}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH rel "/prefix/${from}" "/prefix/${to}")
    string(REGEX REPLACE "/$" "" rel "${rel}")
    if(rel STREQUAL "")
      set(rel ".")
    endif()
    set(${var} "${rel}" PARENT_SCOPE)
  endif()
endfunction()

set(IMAGELIB_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/imagelib-demos)
imagelib_relative_path(IMAGELIB_DATA_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${IMAGELIB_DATA_INSTALL_DIR})
imagelib_relative_path(IMAGELIB_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig "")
imagelib_relative_path(IMAGELIB_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})

# Installed programs find a shared imagelib beside them, wherever the tree is.
if(BUILD_SHARED_LIBS AND NOT IS_ABSOLUTE "${IMAGELIB_LIBDIR_FROM_BINDIR}")
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${IMAGELIB_LIBDIR_FROM_BINDIR}")
endif()
