// The game shared by game_textured and game_sound.
//
// State lives at file scope (game_state.cpp) and is read by the drawing
// (scene.cpp). The GLUT callbacks are plain functions, so tests can call them
// directly. Each build links exactly one variant file (variant_textured.cpp or
// variant_sound.cpp) that implements the three hooks at the end of this header.
//
// Units: the projection maps x, y and z from -10 to 10 onto the window (one
// unit = 25 pixels at 500 x 500); the face is drawn at half that scale, so the
// middle star's offsets move_x and move_y are in face units.
#ifndef GAME_GAME_H
#define GAME_GAME_H

#include <GL/gl.h>

// ---- State (game_state.cpp) -------------------------------------------------
extern GLfloat fAngulo;          // rotation of the middle star, degrees
extern GLfloat angle_aux;        // degrees added to fAngulo per idle call
extern GLfloat move_x;           // middle star offset, face units
extern GLfloat move_y;
extern bool bandera_cuadros;     // draw the four coloured squares
extern bool bandera_circulos;    // draw the four black discs

// game_sound only (variant_sound.cpp): true while the sound is meant to play.
extern bool bandera_sonido;

// ---- Constants --------------------------------------------------------------
const int W_WIDTH = 500;         // window size in pixels
const int W_HEIGHT = 500;
const int limite_x = 10;         // wrap limits of move_x (cursor keys, a, d)
const int limite_y = 10;         // and of move_y (cursor keys only)
const GLfloat aux_move = 0.5f;   // step of one movement key press

// ---- Start-up (window.cpp) -------------------------------------------------
void OpenWindow(int* argc, char** argv);     // glutInit, then the game's window

// ---- Keys, for --help (game_state.cpp, variant_*.cpp) -----------------------
extern const char* const kKeysHelp;          // the keys key and SpecialKeys handle
extern const char* const kVariantKeysHelp;   // the variant's F5, or ""

// ---- GLUT callbacks ---------------------------------------------------------
void Idle();                                  // spin step, then redisplay
void key(unsigned char key, int x, int y);    // character keys
void SpecialKeys(int key, int x, int y);      // function and cursor keys
void Display();                               // whole frame (scene.cpp)

// ---- Shape primitives (scene.cpp) ------------------------------------------
void circulo(int xc, int yc, int rad);        // black circle outline
void circulo7f(float xc, float yc, float zc, float rad, float R, float G, float B);  // filled disc
void cuadro7f(float x, float y, float z, float lado, float R, float G, float B);    // square, upper-left corner (x, y)
void estrella();                              // three-triangle star, circumradius 1
void boca(int xc, int yc, int rad);           // red mouth segment below the centre

// ---- Variant hooks (variant_*.cpp) ------------------------------------------
void VariantAfterWindow();   // start-up, right after the window exists
void VariantEndOfFrame();    // drawn after the face, before glFlush
void VariantF5();            // the F5 key (before the redisplay request)

#endif
