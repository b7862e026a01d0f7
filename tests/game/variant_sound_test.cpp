// game_sound's F5 against the fake sound layer: the flag and the two calls.
#include "GameTestSupport.h"
#include "RedisplaySeam.h"
#include "sound_fake.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::string>;

// Presses F5 through SpecialKeys and compares the flag bandera_sonido with the calls recorded in
// g_soundCalls. Both are globals shared by the tests, so each test resets them before its first
// key. kSoundAtStart copies the flag during static initialisation, before a test can change it.
const bool kSoundAtStart = bandera_sonido;

TEST(VariantSoundTest, F5FlipsTheFlagThenStartsOrStops)
{
    EXPECT_FALSE(kSoundAtStart);
    bandera_sonido = false;
    g_soundCalls.clear();
    g_nRedisplays = 0;
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    EXPECT_TRUE(bandera_sonido);
    EXPECT_EQ(g_soundCalls, (Calls{"start helicopter.wav"}));
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    EXPECT_FALSE(bandera_sonido);
    // A third press shows that a start still works after a stop.
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    EXPECT_TRUE(bandera_sonido);
    EXPECT_EQ(g_soundCalls, (Calls{"start helicopter.wav", "stop", "start helicopter.wav"}));
    EXPECT_EQ(g_nRedisplays, 3);
}

TEST(VariantSoundTest, FailedStartStillFlipsAndTheNextPressStops)
{
    // This global outlives the test, so the last line puts it back to true for the tests that
    // follow.
    g_soundStartResult = false;
    bandera_sonido = false;
    g_soundCalls.clear();
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    EXPECT_TRUE(bandera_sonido);
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    EXPECT_FALSE(bandera_sonido);
    EXPECT_EQ(g_soundCalls, (Calls{"start helicopter.wav", "stop"}));
    g_soundStartResult = true;
}

TEST(VariantSoundTest, OtherKeysLeaveTheSoundAlone)
{
    bandera_sonido = false;
    g_soundCalls.clear();
    for (int code = 0; code < 512; ++code)
        if (code != GLUT_KEY_F5)
            SpecialKeys(code, 0, 0);
    // 27 (Escape) and q are the game's exit keys, so they are left out.
    for (int c = 0; c < 256; ++c)
        if (c != 27 && c != 'q')
            key(static_cast<unsigned char>(c), 0, 0);
    EXPECT_FALSE(bandera_sonido);
    EXPECT_TRUE(g_soundCalls.empty());
}

}  // namespace
