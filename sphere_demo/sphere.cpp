// The lit-sphere demo: a red sphere under one directional light, turning at
// 90 degrees per second; + and - change its tessellation.
#include "sphere.h"

#include "datafile.h"

#include <Texture.h>

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int slices = 16;
int stacks = 16;

namespace {

const GLfloat light_ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
const GLfloat light_diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat light_specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat light_position[4] = {2.0f, 5.0f, 5.0f, 0.0f};   // w = 0: directional

const GLfloat mat_ambient[4] = {0.7f, 0.7f, 0.7f, 1.0f};
const GLfloat mat_diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
const GLfloat mat_specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat high_shininess[1] = {100.0f};

const char* const kTextureFile = "Texture.bmp";
bool bTextureWarned = false;            // the missing-file message is printed once

}  // namespace

const char* const kKeysHelp =
    "  Escape, q  quit\n"
    "  +          finer sphere (one more slice and stack)\n"
    "  -          coarser sphere (down to 3 slices and stacks)\n";

// 640 x 480 at (10, 10), double-buffered RGBA with a depth buffer.
void OpenWindow(int* argc, char** argv) {
    glutInit(argc, argv);
    glutInitWindowSize(640, 480);
    glutInitWindowPosition(10, 10);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Corvenna");
}

void SetUpScene() {
    glClearColor(1, 1, 1, 1);

    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);

    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);

    // The modelview matrix is the identity here: the light keeps its
    // eye-space direction (2, 5, 5) whatever the sphere does.
    glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light_diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, light_specular);
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);

    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, mat_diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_specular);
    glMaterialfv(GL_FRONT, GL_SHININESS, high_shininess);
}

void resize(int width, int height) {
    // A minimised window may report height 0: the aspect then uses 1.
    const float ar = static_cast<float>(width) / static_cast<float>(height == 0 ? 1 : height);

    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-ar, ar, -1.0, 1.0, 2.0, 100.0);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void display() {
    const double t = glutGet(GLUT_ELAPSED_TIME) / 1000.0;
    const double a = t * 90.0;

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3d(1, 0, 0);

    glPushMatrix();
    glTranslated(-2.4, 1.2, -6);
    glRotated(60, 1, 0, 0);
    glRotated(a, 0, 0, 1);
    glutSolidSphere(1.0, slices, stacks);
    glPopMatrix();

    // Loaded (from the working directory, else the installed data folder),
    // bound and given back on every frame. The square lies at depth
    // 0, in front of the near plane, so the projection clips it away.
    CTexture texture;
    bool bLoaded = false;
    for (const std::string& path : DataFileCandidates(kTextureFile))
        if ((bLoaded = texture.Create(path.c_str())))
            break;
    if (bLoaded) {
        glEnable(GL_TEXTURE_2D);
        texture.Enable();
        glColor3f(1, 1, 1);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0); glVertex3f(0, 0, 0);
        glTexCoord2f(1, 0); glVertex3f(1, 0, 0);
        glTexCoord2f(1, 1); glVertex3f(1, 1, 0);
        glTexCoord2f(0, 1); glVertex3f(0, 1, 0);
        glEnd();
        glDisable(GL_TEXTURE_2D);
    } else if (!bTextureWarned) {
        std::fprintf(stderr, "sphere_demo: cannot load \"%s\" from %s; "
                             "drawing without its texture\n", kTextureFile, DataFilePlaces().c_str());
        bTextureWarned = true;
    }

    glutSwapBuffers();
}

void key(unsigned char key, int /*x*/, int /*y*/) {
    switch (key) {
    case 27:
    case 'q':
        std::exit(0);
    case '+':
        slices++;
        stacks++;
        break;
    case '-':
        if (slices > 3 && stacks > 3) {
            slices--;
            stacks--;
        }
        break;
    default:
        break;
    }
    glutPostRedisplay();
}

void idle() {
    glutPostRedisplay();
}
