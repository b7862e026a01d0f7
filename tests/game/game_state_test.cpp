// The game's state, idle step and key handlers, run without a window.
// Linked with variant_textured.cpp, so F5 is the textured build's.
#include "GameTestSupport.h"
#include "RedisplaySeam.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Taken during static initialisation, before any test touches the state.
const GameState kAtStart = GameState::Now();

// One key pressed nTimes in a row. bSpecial has to travel with the code because the two key ranges
// overlap: 100 is both 'd' and GLUT_KEY_LEFT, and only the flag tells which handler should receive
// it.
struct Press {
    bool bSpecial;
    int nCode;
    int nTimes;
};

void Apply(const std::vector<Press>& presses)
{
    for (const Press& p : presses)
        for (int i = 0; i < p.nTimes; ++i) {
            if (p.bSpecial)
                SpecialKeys(p.nCode, 0, 0);
            else
                key(static_cast<unsigned char>(p.nCode), 0, 0);
        }
}

class GameStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state lives in globals that outlast each test, so without this a test would start
        // from whatever the previous one left.
        ResetGameState();
        g_nRedisplays = 0;
    }
};

TEST_F(GameStateTest, StartsWithItsInitialValues)
{
    // Compares the snapshot from static initialisation, not the current state: SetUp has already
    // reset that, so reading it here would only check ResetGameState.
    EXPECT_EQ(kAtStart, (GameState{0.0f, 0.1f, 0.0f, 0.0f, false, false}));
    EXPECT_EQ(W_WIDTH, 500);
    EXPECT_EQ(W_HEIGHT, 500);
    EXPECT_EQ(limite_x, 10);
    EXPECT_EQ(limite_y, 10);
    EXPECT_EQ(aux_move, 0.5f);
}

// Presses applied in order from the origin, and the position expected after the last one.
struct MoveCase {
    const char* szName;
    std::vector<Press> presses;
    GLfloat fX, fY;
};

TEST_F(GameStateTest, MovementKeysStepAndWrap)
{
    const bool K = false, S = true;
    // A press moves by 0.5, so 20 presses land exactly on 10 and the 21st, at 10.5, wraps to -10.
    // w and s skip the vertical limit, which lets 30 presses reach 15. The arrows test only the
    // limit they move towards: from 15, up wraps to -10 while down simply gives 14.5. All these
    // values are exact in binary, so EXPECT_EQ is enough.
    const std::vector<MoveCase> cases = {
        {"20 x d reaches the limit", {{K, 'd', 20}}, 10.0f, 0.0f},
        {"21 x d wraps", {{K, 'd', 21}}, -10.0f, 0.0f},
        {"20 x a reaches the limit", {{K, 'a', 20}}, -10.0f, 0.0f},
        {"21 x a wraps", {{K, 'a', 21}}, 10.0f, 0.0f},
        {"21 x right wraps", {{S, GLUT_KEY_RIGHT, 21}}, -10.0f, 0.0f},
        {"21 x left wraps", {{S, GLUT_KEY_LEFT, 21}}, 10.0f, 0.0f},
        {"right then a", {{S, GLUT_KEY_RIGHT, 3}, {K, 'a', 1}}, 1.0f, 0.0f},
        {"20 x up reaches the limit", {{S, GLUT_KEY_UP, 20}}, 0.0f, 10.0f},
        {"21 x up wraps", {{S, GLUT_KEY_UP, 21}}, 0.0f, -10.0f},
        {"21 x down wraps", {{S, GLUT_KEY_DOWN, 21}}, 0.0f, 10.0f},
        {"30 x w has no limit", {{K, 'w', 30}}, 0.0f, 15.0f},
        {"30 x s has no limit", {{K, 's', 30}}, 0.0f, -15.0f},
        {"up beyond 15 wraps", {{K, 'w', 30}, {S, GLUT_KEY_UP, 1}}, 0.0f, -10.0f},
        {"down from 15 stays", {{K, 'w', 30}, {S, GLUT_KEY_DOWN, 1}}, 0.0f, 14.5f},
        {"down below -15 wraps", {{K, 's', 30}, {S, GLUT_KEY_DOWN, 1}}, 0.0f, 10.0f},
        {"up from -15 stays", {{K, 's', 30}, {S, GLUT_KEY_UP, 1}}, 0.0f, -14.5f},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.szName);
        // SetUp runs once per test, not per case, so each row needs its own reset.
        ResetGameState();
        Apply(c.presses);
        EXPECT_EQ(move_x, c.fX);
        EXPECT_EQ(move_y, c.fY);
        // Movement must leave the rotation and its step alone.
        EXPECT_EQ(fAngulo, 0.0f);
        EXPECT_EQ(angle_aux, 0.1f);
    }
}

TEST_F(GameStateTest, PlusAndMinusAreGuardedByTheAngle)
{
    key('-', 0, 0);   // fAngulo is exactly 0 before the first idle call
    EXPECT_EQ(angle_aux, 0.1f);

    // Each guard blocks one direction only. At 360 the + key is refused, but - still lowers the
    // step from 0.1 to about -0.4; at 0 it is the other way round.
    fAngulo = 360.0f;
    key('+', 0, 0);
    EXPECT_EQ(angle_aux, 0.1f);
    key('-', 0, 0);
    EXPECT_EQ(angle_aux, 0.1f - 0.5f);

    // The - above changed the step, so both values are put back before + is tried at angle 0.
    fAngulo = 0.0f;
    angle_aux = 0.1f;
    key('+', 0, 0);
    EXPECT_EQ(angle_aux, 0.6f);
    EXPECT_EQ(fAngulo, 0.0f);
}

TEST_F(GameStateTest, IdleStepsWrapsOnceAndJumpsToExactly360)
{
    Idle();
    EXPECT_EQ(fAngulo, 0.1f);
    EXPECT_EQ(g_nRedisplays, 1);

    // A negative result becomes exactly 360; the star then turns backwards.
    fAngulo = 0.2f;
    // The step becomes about -0.4, so the next idle call reaches about -0.2 and is set to 360; the
    // one after gives about 359.6.
    key('-', 0, 0);
    EXPECT_EQ(angle_aux, 0.1f - 0.5f);
    Idle();
    EXPECT_EQ(fAngulo, 360.0f);
    Idle();
    EXPECT_EQ(fAngulo, 360.0f + (0.1f - 0.5f));
    EXPECT_LT(fAngulo, 359.61f);

    // Just past 360: one subtraction.
    fAngulo = 359.5f;
    angle_aux = 1.0f;
    // 359.5 + 1 = 360.5, and taking off 360 leaves exactly 0.5.
    Idle();
    EXPECT_EQ(fAngulo, 0.5f);
}

TEST_F(GameStateTest, StepAbove360OutrunsTheSingleSubtraction)
{
    // Idle takes off 360 at most once per call, so a step of 400 gains 40 each time: 0 + 400 - 360
    // = 40. The ninth call gives 760 - 400 = 360, and from the tenth on the result stays above 360
    // even after the subtraction.
    angle_aux = 400.0f;
    const float expected[] = {40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440, 480};
    for (float f : expected) {
        Idle();
        EXPECT_EQ(fAngulo, f);
    }
    key('+', 0, 0);   // the angle stays above 360: + no longer works
    EXPECT_EQ(angle_aux, 400.0f);
    key('-', 0, 0);
    EXPECT_EQ(angle_aux, 399.5f);
}

TEST_F(GameStateTest, FlagKeysSetAndClear)
{
    // Pressed twice to show that the key sets the flag rather than toggling it; END is pressed
    // twice below for the same reason. The checks in between show that each pair of keys leaves
    // the other flag alone.
    SpecialKeys(GLUT_KEY_PAGE_UP, 0, 0);
    SpecialKeys(GLUT_KEY_PAGE_UP, 0, 0);
    EXPECT_TRUE(bandera_cuadros);
    EXPECT_FALSE(bandera_circulos);
    SpecialKeys(GLUT_KEY_HOME, 0, 0);
    EXPECT_TRUE(bandera_circulos);
    SpecialKeys(GLUT_KEY_PAGE_DOWN, 0, 0);
    EXPECT_FALSE(bandera_cuadros);
    EXPECT_TRUE(bandera_circulos);
    SpecialKeys(GLUT_KEY_END, 0, 0);
    SpecialKeys(GLUT_KEY_END, 0, 0);
    EXPECT_FALSE(bandera_circulos);
}

// Every byte without an effect, upper-case letters included, changes nothing
// and still asks for exactly one redisplay; so do the keys with an effect.
TEST_F(GameStateTest, EveryCharacterKeyButTheExitsRedisplaysOnce)
{
    const std::set<int> kEffect = {'+', '-', 'a', 'd', 'w', 's'};
    for (int c = 0; c < 256; ++c) {
        // These two end the process and would take the whole test run with them; the death test
        // below covers them.
        if (c == 27 || c == 'q')
            continue;
        SCOPED_TRACE(c);
        ResetGameState();
        fAngulo = 100.0f;   // lets both + and - act
        GameState before = GameState::Now();
        // The counter is not cleared by ResetGameState and grows through the loop, so each key is
        // measured against its own starting count.
        int nBefore = g_nRedisplays;
        key(static_cast<unsigned char>(c), 0, 0);
        EXPECT_EQ(g_nRedisplays, nBefore + 1);
        if (kEffect.count(c))
            EXPECT_FALSE(GameState::Now() == before);
        else
            EXPECT_EQ(GameState::Now(), before);
    }
}

// F5 is among the keys without effect here: in game_textured it only redraws.
TEST_F(GameStateTest, EverySpecialKeyRedisplaysOnceAndF5OnlyRedraws)
{
    const std::set<int> kEffect = {GLUT_KEY_LEFT, GLUT_KEY_UP, GLUT_KEY_RIGHT, GLUT_KEY_DOWN,
                                   GLUT_KEY_PAGE_UP, GLUT_KEY_PAGE_DOWN, GLUT_KEY_HOME, GLUT_KEY_END};
    for (int code = 0; code < 512; ++code) {
        SCOPED_TRACE(code);
        ResetGameState();
        // END and PAGE_DOWN only clear a flag, so that flag must start set for their effect to
        // show. For other codes both start clear, which lets HOME and PAGE_UP show theirs.
        bandera_circulos = (code == GLUT_KEY_END);
        bandera_cuadros = (code == GLUT_KEY_PAGE_DOWN);
        GameState before = GameState::Now();
        int nBefore = g_nRedisplays;
        SpecialKeys(code, 0, 0);
        EXPECT_EQ(g_nRedisplays, nBefore + 1);
        if (kEffect.count(code))
            EXPECT_FALSE(GameState::Now() == before);
        else
            EXPECT_EQ(GameState::Now(), before);
    }
}

// EXPECT_EXIT runs each call in a child process, so the exit does not stop the test program. The
// empty pattern accepts any stderr output.
TEST(GameKeysDeathTest, EscapeAndQEndWithStatusZero)
{
    EXPECT_EXIT(key(27, 0, 0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(key('q', 0, 0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
