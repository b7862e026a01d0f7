// The web build's bridge over Emscripten's legacy-GL emulation (see
// gl_compat.h for what each call bridges).
#define WEB_GL_COMPAT_IMPL
#include "gl_compat.h"

#include <cmath>
#include <vector>

namespace {

struct Vertex {
    GLfloat pos[3];
    GLfloat colour[4];
    GLfloat tex[2];
    GLfloat normal[3];
};

// The attributes the next vertex takes; GL's start values.
Vertex g_current = {{0, 0, 0}, {1, 1, 1, 1}, {0, 0}, {0, 0, 1}};
bool g_bInside = false;                 // between glBegin and glEnd
GLenum g_eMode = GL_TRIANGLES;
std::vector<Vertex> g_vertices;         // the primitive being built
bool g_bColorMaterial = false;          // GL_COLOR_MATERIAL, held here
bool g_bTexture2D = false;
bool g_bLighting = false;

// The emulation draws every mode of OpenGL ES and GL_QUADS.
GLenum DrawableMode(GLenum eMode)
{
    return eMode == GL_POLYGON ? GL_TRIANGLE_FAN : eMode;
}

void SetColour(GLfloat r, GLfloat g, GLfloat b)
{
    g_current.colour[0] = r;
    g_current.colour[1] = g;
    g_current.colour[2] = b;
    g_current.colour[3] = 1;
    if (g_bInside)
        return;
    glColor4f(r, g, b, 1);
    if (g_bColorMaterial) {
        // glColorMaterial's default: ambient and diffuse follow the colour.
        glMaterialfv(GL_FRONT, GL_AMBIENT, g_current.colour);
        glMaterialfv(GL_FRONT, GL_DIFFUSE, g_current.colour);
    }
}

// Which switch a capability is, when this file keeps it.
bool* Tracked(GLenum eCap)
{
    switch (eCap) {
    case GL_COLOR_MATERIAL:
        return &g_bColorMaterial;
    case GL_TEXTURE_2D:
        return &g_bTexture2D;
    case GL_LIGHTING:
        return &g_bLighting;
    default:
        return nullptr;
    }
}

}  // namespace

extern "C" {

void WebGlBegin(GLenum eMode)
{
    g_bInside = true;
    g_eMode = eMode;
    g_vertices.clear();
}

// Every vertex with the same attributes: a colour, and texture coordinates
// or normals while texturing or lighting is on.
void WebGlEnd()
{
    g_bInside = false;
    glBegin(DrawableMode(g_eMode));
    for (const Vertex& v : g_vertices) {
        glColor4f(v.colour[0], v.colour[1], v.colour[2], v.colour[3]);
        if (g_bTexture2D)
            glTexCoord2f(v.tex[0], v.tex[1]);
        if (g_bLighting)
            glNormal3f(v.normal[0], v.normal[1], v.normal[2]);
        glVertex3f(v.pos[0], v.pos[1], v.pos[2]);
    }
    glEnd();
    // The colour after glEnd is the last one given, as in GL.
    glColor4f(g_current.colour[0], g_current.colour[1], g_current.colour[2], g_current.colour[3]);
}

void WebGlVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    if (!g_bInside) {
        glVertex3f(x, y, z);   // what GL makes of it: nothing
        return;
    }
    Vertex v = g_current;
    v.pos[0] = x;
    v.pos[1] = y;
    v.pos[2] = z;
    g_vertices.push_back(v);
}

void WebGlNormal3f(GLfloat x, GLfloat y, GLfloat z)
{
    g_current.normal[0] = x;
    g_current.normal[1] = y;
    g_current.normal[2] = z;
    if (!g_bInside)
        glNormal3f(x, y, z);
}

void WebGlColor3f(GLfloat r, GLfloat g, GLfloat b)
{
    SetColour(r, g, b);
}

void WebGlColor3d(GLdouble r, GLdouble g, GLdouble b)
{
    SetColour(static_cast<GLfloat>(r), static_cast<GLfloat>(g), static_cast<GLfloat>(b));
}

void WebGlTexCoord2f(GLfloat s, GLfloat t)
{
    g_current.tex[0] = s;
    g_current.tex[1] = t;
    if (!g_bInside)
        glTexCoord2f(s, t);
}

// GL_COLOR_MATERIAL stays here: the emulation does not know it.
void WebGlEnable(GLenum eCap)
{
    if (bool* pOn = Tracked(eCap))
        *pOn = true;
    if (eCap != GL_COLOR_MATERIAL)
        glEnable(eCap);
    else
        SetColour(g_current.colour[0], g_current.colour[1], g_current.colour[2]);
}

void WebGlDisable(GLenum eCap)
{
    if (bool* pOn = Tracked(eCap))
        *pOn = false;
    if (eCap != GL_COLOR_MATERIAL)
        glDisable(eCap);
}

GLboolean WebGlIsEnabled(GLenum eCap)
{
    if (eCap == GL_COLOR_MATERIAL)
        return g_bColorMaterial ? GL_TRUE : GL_FALSE;
    return glIsEnabled(eCap);
}

void WebGlTexImage2D(GLenum eTarget, GLint nLevel, GLint nInternalFormat, GLsizei w, GLsizei h, GLint nBorder,
                     GLenum eFormat, GLenum eType, const void* pPixels)
{
    static const GLint kByCount[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    if (nInternalFormat >= 1 && nInternalFormat <= 4)
        nInternalFormat = kByCount[nInternalFormat - 1];
    glTexImage2D(eTarget, nLevel, nInternalFormat, w, h, nBorder, eFormat, eType, pPixels);
}

void WebGlTexEnvf(GLenum eTarget, GLenum ePname, GLfloat fParam)
{
    glTexEnvi(eTarget, ePname, static_cast<GLint>(fParam));
}

// One triangle strip per stack, from the +z pole down; each strip runs
// around z counter-clockwise seen from outside, so its front faces point
// out. The angles are computed as single-precision steps.
void WebGlutSolidSphere(GLdouble radius, GLint nSlices, GLint nStacks)
{
    if (nSlices < 1 || nStacks < 1)
        return;
    const float fSliceStep = 2 * static_cast<float>(M_PI) / static_cast<float>(nSlices);
    const float fStackStep = static_cast<float>(M_PI) / static_cast<float>(nStacks);
    std::vector<float> sinSlice(static_cast<size_t>(nSlices) + 1), cosSlice(sinSlice.size());
    for (GLint j = 0; j < nSlices; ++j) {
        sinSlice[j] = static_cast<float>(std::sin(static_cast<double>(fSliceStep * static_cast<float>(j))));
        cosSlice[j] = static_cast<float>(std::cos(static_cast<double>(fSliceStep * static_cast<float>(j))));
    }
    sinSlice[nSlices] = sinSlice[0];
    cosSlice[nSlices] = cosSlice[0];
    const float r = static_cast<float>(radius);
    auto ring = [&](GLint i, float* pSin, float* pCos) {
        if (i == 0 || i == nStacks) {   // the poles exactly
            *pSin = 0;
            *pCos = i == 0 ? 1.0f : -1.0f;
            return;
        }
        *pSin = static_cast<float>(std::sin(static_cast<double>(fStackStep * static_cast<float>(i))));
        *pCos = static_cast<float>(std::cos(static_cast<double>(fStackStep * static_cast<float>(i))));
    };
    for (GLint i = 0; i < nStacks; ++i) {
        float s0, c0, s1, c1;
        ring(i, &s0, &c0);
        ring(i + 1, &s1, &c1);
        WebGlBegin(GL_TRIANGLE_STRIP);
        for (GLint j = 0; j <= nSlices; ++j) {
            const float x = cosSlice[j], y = sinSlice[j];
            WebGlNormal3f(x * s0, y * s0, c0);
            WebGlVertex3f(x * s0 * r, y * s0 * r, c0 * r);
            WebGlNormal3f(x * s1, y * s1, c1);
            WebGlVertex3f(x * s1 * r, y * s1 * r, c1 * r);
        }
        WebGlEnd();
    }
}

}  // extern "C"
