// CTexture: BMP files loaded into temporary images, exported as texture
// bytes and uploaded as one OpenGL 2D texture.
#include "Texture.h"

#include "Image.h"
#include "platform/ImageInternal.h"

#include <cstddef>
#include <memory>

namespace {

// Uploads level 0 with rows read exactly as laid out (no row padding),
// whatever the width; the caller's unpack alignment is restored.
void UploadTexture(GLint nComponents, GLsizei w, GLsizei h, GLenum format, const BYTE* pData) {
    GLint nAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &nAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, nComponents, w, h, 0, format, GL_UNSIGNED_BYTE, pData);
    glPixelStorei(GL_UNPACK_ALIGNMENT, nAlignment);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// A file of width or height 0 loads, but a texture needs texels, and
// resampling an empty picture would read a pixel it does not have.
bool HasPixels(const CImage& image) {
    return image.GetWidth() > 0 && image.GetHeight() > 0;
}

}  // namespace

CTexture::CTexture() : m_nID(0), m_bCreated(false), m_bAlpha(false) {}

CTexture::~CTexture() {
    Destroy();
}

bool CTexture::Create(const char* filename) {
    IMG_REQUIRE_MSG(m_bCreated == false, "Textura ya creada, debe llamar a Destroy para reutilizar la textura");
    CImage image;
    if (!image.LoadBMP(filename)) return m_bCreated;
    if (!HasPixels(image)) return false;

    glGenTextures(1, &m_nID);
    glBindTexture(GL_TEXTURE_2D, m_nID);
    const int w = static_cast<int>(image.GetWidth());
    const int h = static_cast<int>(image.GetHeight());
    const std::unique_ptr<BYTE[]> buffer(image.GetOpenGLTexture(w, h));
    UploadTexture(3, w, h, GL_RGB, buffer.get());
    image.Destroy();
    m_bCreated = true;
    m_bAlpha = false;
    return m_bCreated;
}

bool CTexture::Create(const char* filenameRGB, const char* filenameAlpha) {
    IMG_REQUIRE_MSG(m_bCreated == false, "Textura ya creada, debe llamar a Destroy para reutilizar la textura");
    CImage imageRGB;
    if (!imageRGB.LoadBMP(filenameRGB)) return false;
    CImage imageA;
    if (!imageA.LoadBMP(filenameAlpha)) {
        imageRGB.Destroy();
        return false;
    }
    if (!HasPixels(imageRGB) || !HasPixels(imageA)) return false;

    // The mask's size rules; the colour picture is resampled to it.
    const int wA = static_cast<int>(imageA.GetWidth());
    const int hA = static_cast<int>(imageA.GetHeight());
    const size_t nTexels = static_cast<size_t>(wA) * static_cast<size_t>(hA);
    const std::unique_ptr<BYTE[]> rgba(new BYTE[nTexels * 4]);

    glGenTextures(1, &m_nID);
    glBindTexture(GL_TEXTURE_2D, m_nID);
    const std::unique_ptr<BYTE[]> bufferRGB(imageRGB.GetOpenGLTexture(wA, hA));
    const std::unique_ptr<BYTE[]> bufferA(imageA.GetOpenGLTexture(wA, hA));

    size_t irgba = 0, irgb = 0, ia = 0;
    for (size_t n = 0; n < nTexels; ++n, irgba += 4, irgb += 3, ia += 3) {
        rgba[irgba] = bufferRGB[irgb];
        rgba[irgba + 1] = bufferRGB[irgb + 1];
        rgba[irgba + 2] = bufferRGB[irgb + 2];
        rgba[irgba + 3] = static_cast<BYTE>((bufferA[ia] + bufferA[ia + 1] + bufferA[ia + 2]) / 3);
    }
    UploadTexture(4, wA, hA, GL_RGBA, rgba.get());

    imageRGB.Destroy();
    imageA.Destroy();
    m_bCreated = true;
    m_bAlpha = true;
    return true;
}

void CTexture::Destroy() {
    // Give the name back, so textures made and destroyed per frame leave
    // nothing behind in the context.
    if (m_bCreated) glDeleteTextures(1, &m_nID);
    m_bCreated = false;
}

void CTexture::Enable() {
    IMG_REQUIRE_MSG(m_bCreated, "Textura no creada");
    glEnable(GL_TEXTURE_2D);
    if (m_bAlpha) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, m_nID);
}

void CTexture::Disable() {
    IMG_REQUIRE_MSG(m_bCreated, "Textura no creada");
    glDisable(GL_TEXTURE_2D);
    if (m_bAlpha) glDisable(GL_BLEND);
}
