# The programs' platform in a WebAssembly build (Emscripten): OpenGL is the
# toolchain's legacy-GL emulation over WebGL, GLUT its own GLUT, and every
# source that uses either gets the bridge of web/gl_compat.h force-included,
# with web/include ahead on the include path (<GL/freeglut.h>).
add_library(web_gl_compat STATIC ${PROJECT_SOURCE_DIR}/web/gl_compat.cpp)
target_link_options(web_gl_compat PUBLIC -sLEGACY_GL_EMULATION=1)
project_warnings(web_gl_compat)

add_library(OpenGL::GL INTERFACE IMPORTED GLOBAL)
set_target_properties(OpenGL::GL PROPERTIES
  INTERFACE_COMPILE_OPTIONS "SHELL:-include ${PROJECT_SOURCE_DIR}/web/gl_compat.h"
  INTERFACE_INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/web/include
  INTERFACE_LINK_LIBRARIES web_gl_compat)
add_library(GLUT::GLUT INTERFACE IMPORTED GLOBAL)
set_target_properties(GLUT::GLUT PROPERTIES INTERFACE_LINK_LIBRARIES OpenGL::GL)
