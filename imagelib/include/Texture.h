// Texture.h - an OpenGL 2D texture made from BMP files.
//
// Create, Enable and Disable call OpenGL: they need a current OpenGL context
// on the calling thread (in the programs: after glutCreateWindow, on the GLUT
// thread). Destroy deletes the texture name, so a created texture is
// destroyed while that context still exists.
//
// - Create(file): an opaque RGB texture at the picture's own size.
// - Create(colour, mask): RGBA; alpha is the mask's (r + g + b) / 3, the
//   colour picture resampled to the mask's size. Drawn with blending.
// - Texel rows go bottom row first, so texture coordinate (0, 0) is the
//   picture's lower left corner. Filters GL_LINEAR, no mipmaps.
// - A file that cannot be loaded: Create returns false, no GL call is made.
// - Create on a created texture, or Enable/Disable on one that is not
//   created, stops the program (precondition).
#ifndef IMAGELIB_TEXTURE_H
#define IMAGELIB_TEXTURE_H

#include "ImageExport.h"

#include <GL/gl.h>

class IMAGELIB_GL_API CTexture {
public:
    CTexture();                         // not created
    virtual ~CTexture();                // calls Destroy
    CTexture(const CTexture&) = delete; // one owner per texture name
    CTexture& operator=(const CTexture&) = delete;

    bool Create(const char* filename);                              // opaque RGB
    bool Create(const char* filenameRGB, const char* filenameAlpha); // RGBA from a mask
    // Both false for a picture of width or height 0.
    void Destroy();                     // deletes the name; fine when not created
    void Enable();                      // texturing on, GL_MODULATE, bound; blending if alpha
    void Disable();                     // texturing off; blending off if alpha

private:
    GLuint m_nID;                       // texture name, valid while created
    bool m_bCreated;
    bool m_bAlpha;                      // RGBA texture drawn with blending
};

#endif  // IMAGELIB_TEXTURE_H
