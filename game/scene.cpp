// The face scene: five immediate-mode primitives and the display callback.
#include "game.h"

#include <cmath>

namespace {

// Vertex on a circle for an integer angle in degrees. The angle is converted
// with the literal 3.14159, so 360 degrees lands a hair short of 0 degrees;
// cos and sin run in double and are rounded to float before scaling.
struct Point {
    float x, y;
};

Point CirclePoint(int angle, float xc, float yc, float rad)
{
    float angle_radians = static_cast<float>(angle) * 3.14159f / 180.0f;
    float c = static_cast<float>(std::cos(static_cast<double>(angle_radians)));
    float s = static_cast<float>(std::sin(static_cast<double>(angle_radians)));
    return {c * rad + xc, s * rad + yc};
}

}  // namespace

// 73 vertices, 0 to 360 degrees in steps of 5.
void circulo(int xc, int yc, int rad)
{
    glBegin(GL_LINE_LOOP);
    glColor3f(0, 0, 0);
    for (int angle = 0; angle < 365; angle += 5) {
        Point p = CirclePoint(angle, static_cast<float>(xc), static_cast<float>(yc),
                              static_cast<float>(rad));
        glVertex3f(p.x, p.y, 0);
    }
    glEnd();
}

void circulo7f(float xc, float yc, float zc, float rad, float R, float G, float B)
{
    glBegin(GL_POLYGON);
    glColor3f(R, G, B);
    for (int angle = 0; angle < 365; angle += 5) {
        Point p = CirclePoint(angle, xc, yc, rad);
        glVertex3f(p.x, p.y, zc);
    }
    glEnd();
}

// Extends right of and below its first corner (x, y).
void cuadro7f(float x, float y, float z, float lado, float R, float G, float B)
{
    glColor3f(R, G, B);
    glBegin(GL_POLYGON);
    glVertex3f(x, y, z);
    glVertex3f(x + lado, y, z);
    glVertex3f(x + lado, y - lado, z);
    glVertex3f(x, y - lado, z);
    glEnd();
}

// Three triangles around a white centre; a shared outer corner has a different
// colour in each triangle, so the colour jumps along the inner edges.
void estrella()
{
    glBegin(GL_POLYGON);
    glColor3f(1, 1, 1);
    glVertex3f(0, 0, 0);
    glColor3f(0, 1, 0);
    glVertex3f(1, 0, 0);
    glColor3f(0, 1, 0);
    glVertex3f(-0.5f, 0.866f, 0);
    glEnd();

    glBegin(GL_POLYGON);
    glColor3f(1, 1, 1);
    glVertex3f(0, 0, 0);
    glColor3f(1, 0, 0);
    glVertex3f(1, 0, 0);
    glColor3f(0, 0, 1);
    glVertex3f(-0.5f, -0.866f, 0);
    glEnd();

    glBegin(GL_POLYGON);
    glColor3f(1, 1, 1);
    glVertex3f(0, 0, 0);
    glColor3f(0, 1, 1);
    glVertex3f(-0.5f, 0.866f, 0);
    glColor3f(1, 0, 0);
    glVertex3f(-0.5f, -0.866f, 0);
    glEnd();
}

// 210 to 330 degrees; the polygon closes with the chord at half the radius
// below the centre.
void boca(int xc, int yc, int rad)
{
    glBegin(GL_POLYGON);
    glColor3f(1, 0, 0);
    for (int angle = 210; angle < 335; angle += 5) {
        Point p = CirclePoint(angle, static_cast<float>(xc), static_cast<float>(yc),
                              static_cast<float>(rad));
        glVertex3f(p.x, p.y, 0);
    }
    glEnd();
}

void Display()
{
    glClear(GL_COLOR_BUFFER_BIT);

    if (bandera_cuadros) {
        cuadro7f(-10, 10, 0, 10, 1, 0, 0);   // red, upper left
        cuadro7f(0, 10, 0, 10, 0, 1, 0);     // green, upper right
        cuadro7f(0, 0, 0, 10, 1, 0, 1);      // magenta, lower right
        cuadro7f(-10, 0, 0, 10, 1, 1, 0);    // yellow, lower left
    }
    if (bandera_circulos) {
        circulo7f(-5, 5, 0, 2, 0, 0, 0);
        circulo7f(5, 5, 0, 2, 0, 0, 0);
        circulo7f(5, -5, 0, 2, 0, 0, 0);
        circulo7f(-5, -5, 0, 2, 0, 0, 0);
    }

    // The face, in face units (half the window's units).
    glPushMatrix();
    glScalef(0.5f, 0.5f, 0.5f);

    glPushMatrix();
    glTranslatef(0, 0, 5);   // depth only: no visible effect
    circulo(0, 0, 10);       // outline
    circulo(4, 4, 1);        // right eye
    circulo(-4, 4, 1);       // left eye
    glTranslatef(move_x, move_y, 0);
    glRotatef(fAngulo, 0, 0, 1);
    estrella();              // middle star
    glPopMatrix();

    glPushMatrix();
    glTranslatef(4, 4, 0);
    estrella();              // right eye star
    glPopMatrix();

    glPushMatrix();
    glTranslatef(-4, 4, 0);
    estrella();              // left eye star
    glPopMatrix();

    glPushMatrix();
    boca(0, 0, 5);
    glPopMatrix();

    glPopMatrix();

    VariantEndOfFrame();
    glFlush();
}
