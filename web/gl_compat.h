// The web build's bridge over Emscripten's legacy-GL emulation (WebGL
// underneath), force-included ahead of every source that uses OpenGL or
// GLUT there (cmake/WebPlatform.cmake); the native build never sees it.
// The calls below are renamed to versions that give the emulation only what
// it draws right:
//   glBegin ... glEnd   vertices are held and replayed with every attribute
//                       on every vertex (the emulation mixes up a stream
//                       where a colour is set once); GL_POLYGON, which it
//                       refuses, goes as a triangle fan (the programs'
//                       polygons are convex);
//   glColor             with GL_COLOR_MATERIAL on, also the front material's
//                       ambient and diffuse colour (the emulation ignores the
//                       switch, and refuses GL_AMBIENT_AND_DIFFUSE);
//   glTexImage2D        a component count (1 to 4) as internal format becomes
//                       its format name, the only form WebGL takes;
//   glTexEnvf           as glTexEnvi (the emulation handles that one only);
//   glutSolidSphere     drawn here (the emulation's GLUT has none): slices
//                       around z, stacks from +z to -z, unit normals.
#ifndef WEB_GL_COMPAT_H
#define WEB_GL_COMPAT_H

#ifdef __cplusplus

#include <GL/gl.h>
#include <GL/glut.h>

extern "C" {
void WebGlBegin(GLenum eMode);
void WebGlEnd();
void WebGlVertex3f(GLfloat x, GLfloat y, GLfloat z);
void WebGlNormal3f(GLfloat x, GLfloat y, GLfloat z);
void WebGlColor3f(GLfloat r, GLfloat g, GLfloat b);
void WebGlColor3d(GLdouble r, GLdouble g, GLdouble b);
void WebGlTexCoord2f(GLfloat s, GLfloat t);
void WebGlEnable(GLenum eCap);
void WebGlDisable(GLenum eCap);
GLboolean WebGlIsEnabled(GLenum eCap);
void WebGlTexImage2D(GLenum eTarget, GLint nLevel, GLint nInternalFormat, GLsizei w, GLsizei h, GLint nBorder,
                     GLenum eFormat, GLenum eType, const void* pPixels);
void WebGlTexEnvf(GLenum eTarget, GLenum ePname, GLfloat fParam);
void WebGlutSolidSphere(GLdouble radius, GLint nSlices, GLint nStacks);
}

#ifndef WEB_GL_COMPAT_IMPL
#define glBegin WebGlBegin
#define glEnd WebGlEnd
#define glVertex3f WebGlVertex3f
#define glNormal3f WebGlNormal3f
#define glColor3f WebGlColor3f
#define glColor3d WebGlColor3d
#define glTexCoord2f WebGlTexCoord2f
#define glEnable WebGlEnable
#define glDisable WebGlDisable
#define glIsEnabled WebGlIsEnabled
#define glTexImage2D WebGlTexImage2D
#define glTexEnvf WebGlTexEnvf
#define glutSolidSphere WebGlutSolidSphere
#endif

#endif  // __cplusplus

#endif  // WEB_GL_COMPAT_H
