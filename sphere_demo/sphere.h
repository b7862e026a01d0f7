// The lit-sphere demo: window start-up, state and GLUT callbacks, kept out of
// main.cpp so tests can call them in a process of their own.
#ifndef SPHERE_DEMO_SPHERE_H
#define SPHERE_DEMO_SPHERE_H

// Tessellation of the sphere; always equal, never below 3.
extern int slices;
extern int stacks;

extern const char* const kKeysHelp;     // the keys key handles, for --help
void OpenWindow(int* argc, char** argv);  // glutInit, then the demo's window
void SetUpScene();                      // clear colour, culling, depth, light, material
void resize(int width, int height);     // viewport and perspective
void display();                         // one frame: the turning sphere
void key(unsigned char key, int x, int y);
void idle();

#endif  // SPHERE_DEMO_SPHERE_H
