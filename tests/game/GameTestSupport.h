// Game state snapshots and key presses for the game's tests.
#ifndef TESTS_GAME_GAMETESTSUPPORT_H
#define TESTS_GAME_GAMETESTSUPPORT_H

#include "game.h"

#include <ostream>

// Snapshots six of the game's globals so a test can compare the state before and after a key
// press, or print it when a comparison fails. Comparison is exact, floats included. Braced
// initialisers here and in the tests fill the fields by position, so their order matters.
struct GameState {
    GLfloat fAngulo, angle_aux, move_x, move_y;
    bool bandera_cuadros, bandera_circulos;

    static GameState Now()
    {
        // The :: prefix reaches the game's globals, which the members of the same names would
        // otherwise hide.
        return {::fAngulo, ::angle_aux, ::move_x, ::move_y, ::bandera_cuadros, ::bandera_circulos};
    }
    bool operator==(const GameState& o) const
    {
        return fAngulo == o.fAngulo && angle_aux == o.angle_aux && move_x == o.move_x &&
               move_y == o.move_y && bandera_cuadros == o.bandera_cuadros &&
               bandera_circulos == o.bandera_circulos;
    }
};

inline std::ostream& operator<<(std::ostream& os, const GameState& s)
{
    return os << "{fAngulo " << s.fAngulo << ", angle_aux " << s.angle_aux << ", move " << s.move_x
              << "/" << s.move_y << ", cuadros " << s.bandera_cuadros << ", circulos "
              << s.bandera_circulos << "}";
}

// Puts the state back to its start values.
inline void ResetGameState()
{
    fAngulo = 0.0f;
    angle_aux = 0.1f;
    move_x = 0.0f;
    move_y = 0.0f;
    bandera_cuadros = false;
    bandera_circulos = false;
}

#endif
