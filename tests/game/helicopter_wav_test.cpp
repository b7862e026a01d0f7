// The generated "helicopter.wav" (tools/make_helicopter_wav.cpp): a PCM file
// of one to two seconds that chops like a rotor and loops without a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Parses the WAV file into plain numbers and checks its format, the seam of its loop and its
// rhythm. Each test loads the file afresh through Load, which walks the RIFF chunks and decodes
// their fields with LE. A file that cannot be read or is not RIFF/WAVE leaves the zero defaults
// and no samples, which the tests' first checks then reject.
struct Wav {
    int nChannels = 0, nRate = 0, nBits = 0;
    std::vector<int> samples;
};

// Reads n bytes, lowest first, by shifting them in from the highest: 0x22 0x56 gives 0x5622 =
// 22050. The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended.
std::uint32_t LE(const std::string& b, size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

Wav Load(const char* szPath)
{
    std::ifstream in(szPath, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav w;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return w;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::uint32_t size = LE(b, at + 4, 4);
        std::string id = b.substr(at, 4);
        // Format tag 1 is plain PCM. With another tag nBits stays 0 and the data branch below is
        // skipped, so "fmt " has to come before "data" for samples to be read.
        if (id == "fmt " && LE(b, at + 8, 2) == 1) {
            w.nChannels = static_cast<int>(LE(b, at + 10, 2));
            w.nRate = static_cast<int>(LE(b, at + 12, 4));
            w.nBits = static_cast<int>(LE(b, at + 22, 2));
        } else if (id == "data" && w.nBits == 16) {
            for (size_t i = at + 8; i + 1 < std::min<size_t>(b.size(), at + 8 + size); i += 2)
                w.samples.push_back(static_cast<std::int16_t>(LE(b, i, 2)));
        }
        // RIFF pads chunks to an even length: a 5-byte chunk advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return w;
}

TEST(HelicopterWavTest, IsMonoPcmOfOneToTwoSeconds)
{
    Wav w = Load("helicopter.wav");
    EXPECT_EQ(w.nChannels, 1);
    EXPECT_EQ(w.nBits, 16);
    ASSERT_GT(w.nRate, 0);
    double seconds = static_cast<double>(w.samples.size()) / w.nRate;
    EXPECT_GE(seconds, 1.0);
    EXPECT_LE(seconds, 2.0);
}

// The jump from the last sample back to the first is no larger than the
// ordinary steps inside the file.
TEST(HelicopterWavTest, LoopsWithoutAJump)
{
    Wav w = Load("helicopter.wav");
    ASSERT_GT(w.samples.size(), 1000u);
    std::vector<int> steps;
    for (size_t i = 1; i < w.samples.size(); ++i)
        steps.push_back(std::abs(w.samples[i] - w.samples[i - 1]));
    std::sort(steps.begin(), steps.end());
    // The median, so a few steep steps cannot raise the allowance for the wrap.
    int typical = steps[steps.size() / 2];
    int wrap = std::abs(w.samples.front() - w.samples.back());
    EXPECT_LE(wrap, std::max(typical, 1)) << "median step " << typical;
    EXPECT_LT(wrap, 300);   // under 1% of full scale
}

// Loudness in 10 ms windows rises and falls a dozen or more times per loop.
TEST(HelicopterWavTest, ChopsLikeARotor)
{
    Wav w = Load("helicopter.wav");
    ASSERT_GT(w.nRate, 0);
    const size_t window = static_cast<size_t>(w.nRate / 100);
    std::vector<double> rms;
    // A last window that is not full is left out.
    for (size_t at = 0; at + window <= w.samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i)
            sum += static_cast<double>(w.samples[i]) * w.samples[i];
        rms.push_back(std::sqrt(sum / window));
    }
    ASSERT_FALSE(rms.empty());
    double mean = 0;
    for (double r : rms)
        mean += r / rms.size();
    int nRises = 0;
    // Counts upward crossings of the mean, so a burst lasting several windows counts once.
    for (size_t i = 1; i < rms.size(); ++i)
        nRises += rms[i - 1] < mean && rms[i] >= mean;
    EXPECT_GE(nRises, 10);
    EXPECT_LE(nRises, 40);
    // Counting crossings alone would accept a faint ripple; this also demands real depth between
    // the loudest and quietest windows.
    EXPECT_GT(*std::max_element(rms.begin(), rms.end()), 4 * *std::min_element(rms.begin(), rms.end()));
}

}  // namespace
