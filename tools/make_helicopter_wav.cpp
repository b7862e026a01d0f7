// Synthesises "helicopter.wav": 1.2 s of rotor chopping that loops without a
// click. Usage: make_helicopter_wav OUTPUT.wav
//
// Mono, 16-bit PCM, 22050 Hz. Fifteen blade passes per loop, each a burst of
// low-passed noise and a low thump under an envelope that is zero at both ends
// of the pass, over a steady hum and whine with a whole number of cycles per
// loop, so the last sample runs smoothly into the first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const int kRate = 22050;
const int kPasses = 15;
const int kPassLength = 1764;                   // samples per blade pass (12.5 Hz)
const int kLength = kPasses * kPassLength;      // 26460 samples = 1.2 s
const double kPi = 3.14159265358979323846;

// Rises fast, falls slowly, zero at 0 and at 1, peak 1 at 0.2.
double PassEnvelope(double phase)
{
    const double peak = 0.2 * std::pow(0.8, 4);
    return phase * std::pow(1.0 - phase, 4) / peak;
}

std::vector<double> Synthesise()
{
    std::vector<double> out(kLength);
    std::uint32_t seed = 12345u;
    double noise = 0.0;
    for (int n = 0; n < kLength; ++n) {
        seed = seed * 1664525u + 1013904223u;   // fixed sequence: same file every build
        double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        noise += 0.12 * (white - noise);        // one-pole low-pass, about 450 Hz

        int inPass = n % kPassLength;
        double env = PassEnvelope(static_cast<double>(inPass) / kPassLength);
        double tPass = static_cast<double>(inPass) / kRate;
        double thump = std::sin(2.0 * kPi * 55.0 * tPass);

        double t = static_cast<double>(n) / kRate;
        double hum = std::sin(2.0 * kPi * 25.0 * t);      // 30 cycles per loop
        double whine = std::sin(2.0 * kPi * 440.0 * t);   // 528 cycles per loop

        out[n] = env * (2.2 * noise + 0.45 * thump) + 0.10 * hum + 0.025 * whine;
    }
    double peak = 0.0;
    for (double v : out)
        peak = std::max(peak, std::fabs(v));
    for (double& v : out)
        v *= 0.9 / peak;
    return out;
}

void PutLE(std::vector<unsigned char>& bytes, std::uint32_t value, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

std::vector<unsigned char> EncodeWav(const std::vector<double>& samples)
{
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<unsigned char> bytes;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    PutLE(bytes, 36 + dataBytes, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(bytes, 16, 4);            // fmt chunk size
    PutLE(bytes, 1, 2);             // PCM
    PutLE(bytes, 1, 2);             // mono
    PutLE(bytes, kRate, 4);
    PutLE(bytes, kRate * 2, 4);     // bytes per second
    PutLE(bytes, 2, 2);             // bytes per frame
    PutLE(bytes, 16, 2);            // bits per sample
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    PutLE(bytes, dataBytes, 4);
    for (double v : samples) {
        long s = std::lround(v * 32767.0);
        PutLE(bytes, static_cast<std::uint32_t>(static_cast<std::int16_t>(s)) & 0xFFFFu, 2);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> bytes = EncodeWav(Synthesise());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
