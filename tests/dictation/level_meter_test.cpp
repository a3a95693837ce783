// The orb's level, waveform and spectrum against a plain DFT of the same ring.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "dictation/level_meter.h"

namespace {

// Shared by the reference DFT and the tone generator, so both work in double precision and narrow
// to float only in the samples.
constexpr double kPi = std::numbers::pi;

// The meter's band arithmetic done the slow way, in double precision.
std::vector<double> reference_db(const std::vector<float>& ring) {
    std::vector<std::complex<double>> x(512);
    // Hann window over the 512 samples: 0 at n = 0 and 1 at n = 256. It must be applied before the
    // transform, because it sets how far a tone spreads into neighbouring bins.
    for (int n = 0; n < 512; ++n) x[n] = ring[n] * (0.5 - 0.5 * std::cos(2 * kPi * n / 512));
    std::vector<double> db;
    for (int k = 0; k < 24; ++k) {
        const double f = 80.0 * std::pow(1.2048057, k);
        // A bin is 16000 / 512 = 31.25 Hz wide. Band 0 runs from 80 to 96.4 Hz, where both edges
        // round to bin 3, so hi is raised to 4 and the band still holds one bin. Without that the
        // division by hi - lo would be by zero. Band 23 ends near 7000 Hz, at bin 224.
        const int lo = static_cast<int>(std::lround(f / 31.25));
        int hi = static_cast<int>(std::lround(f * 1.2048057 / 31.25));
        hi = std::min(std::max(hi, lo + 1), 256);
        double sum = 0;
        for (int b = lo; b < hi; ++b) {
            std::complex<double> acc = 0;
            for (int n = 0; n < 512; ++n) acc += x[n] * std::polar(1.0, -2 * kPi * b * n / 512);
            sum += std::norm(acc);
        }
        // A sine of amplitude 1 centred on a bin gives a magnitude of 512 / 4 = 128 under this
        // window, so dividing by 128 puts it at 0 dB. The 1e-7 limit keeps the logarithm finite at
        // -140 dB, and the tilt then adds 0 dB in band 0 up to 25 dB in band 23.
        const double e = std::sqrt(sum / (hi - lo)) / 128.0;
        db.push_back(20 * std::log10(std::max(e, 1e-7)) + 25.0 * k / 23);
    }
    return db;
}

std::vector<float> tone(double hz, double amp) {
    std::vector<float> s(512);
    for (int n = 0; n < 512; ++n) s[n] = static_cast<float>(amp * std::sin(2 * kPi * hz * n / 16000));
    return s;
}

// The display values of the first spectrum from fresh floors (-20 dB, warm 0.1).
std::vector<double> first_display(const std::vector<double>& db) {
    double excess = 0;
    for (const double d : db) excess += std::max(d + 20, 0.0);
    // The mean excess over the floors decides for all bands at once whether floors may creep up.
    // Falling needs no such permission and is much faster: a band at -30 dB takes its floor from
    // -20 to about -25.9 in one step.
    const bool quiet = excess / 24 <= 4;
    std::vector<double> out;
    for (const double d : db) {
        double floor = -20;
        if (d < floor)
            floor += 0.59343034 * (d - floor);
        else if (d < floor + 8 && quiet)
            floor += 0.002995491 * (d - floor);
        // A floor of -20 gives 0.6 * 51 - 65 = -34.4 dB. Floors of -71 and below stay at the -65
        // limit.
        const double threshold = std::max(0.6 * (floor + 71) - 65, -65.0);
        // The clamp saturates about 18.4 dB above the threshold (34 / 1.85), so a first display
        // value is at most 0.5 * 0.1 = 0.05.
        out.push_back(0.5 * std::clamp((d - threshold) / 34 * 1.85, 0.0, 1.0) * 0.1);
    }
    return out;
}

TEST(LevelMeter, BandsFollowAReferenceSpectrum) {
    for (const double hz : {300.0, 1000.0, 3000.0}) {
        dictation::LevelMeter meter;
        const auto ring = tone(hz, 0.5);
        meter.push_block(ring);
        const auto event = meter.make_event();
        const auto expected = first_display(reference_db(ring));
        ASSERT_EQ(event["bands"].size(), 24u);
        double loudest = 0;
        for (int k = 0; k < 24; ++k) {
            // Bands are compared after rounding to two decimals, and the tolerance lets them
            // differ by one such step. With values no higher than 0.05, an all-zero result could
            // come close to passing, hence the separate check on the loudest band.
            EXPECT_NEAR(event["bands"][k].get<double>(), std::round(expected[k] * 100) / 100, 0.0101)
                    << hz << " Hz band " << k;
            loudest = std::max(loudest, event["bands"][k].get<double>());
        }
        EXPECT_GT(loudest, 0.0);
    }
}

TEST(LevelMeter, SilenceGivesZerosAndFallingFloors) {
    dictation::LevelMeter meter;
    meter.push_block(std::vector<float>(512, 0.0f));
    // Repeated events let the floors sink. By the reference arithmetic silence lies between -140
    // and -115 dB, below the -65 dB threshold limit, so the bands must stay at zero however low
    // the floors get.
    for (int i = 0; i < 30; ++i) {
        const auto event = meter.make_event();
        for (const auto& v : event["wave"]) EXPECT_EQ(v.get<double>(), 0.0);
        for (const auto& v : event["bands"]) EXPECT_EQ(v.get<double>(), 0.0);
        EXPECT_EQ(event["wave"].size(), 48u);
    }
}

TEST(LevelMeter, PeakDecaysAndTheWaveKeepsItsSign) {
    dictation::LevelMeter meter;
    std::vector<float> block(512, 0.0f);
    block[3] = 1.0f;
    meter.push_block(block);
    EXPECT_FLOAT_EQ(meter.level(), 1.0f);
    meter.push_block(std::vector<float>(512, 0.0f));
    EXPECT_FLOAT_EQ(meter.level(), 0.75f);
    // An empty block still counts as a decay step: 1.0, 0.75, 0.5625.
    meter.push_block({});
    EXPECT_FLOAT_EQ(meter.level(), 0.5625f);

    // Each wave value covers ten samples and keeps the one of largest magnitude, sign included.
    // Samples 12 and 15 share group 1, where -0.5 beats 0.3; samples 20 and 25 share group 2. The
    // 48 groups cover 480 samples, while the level still sees sample 511. The NaN falls in group
    // 0, which is not compared, but it must not spoil the level.
    std::vector<float> signed_block(512, 0.0f);
    signed_block[12] = -0.5f;
    signed_block[15] = 0.3f;
    signed_block[20] = 0.256f;
    signed_block[25] = -0.256f;  // a tie: the earlier one wins
    signed_block[511] = 0.9f;    // the last 32 samples are not shown
    signed_block[2] = std::numeric_limits<float>::quiet_NaN();
    dictation::LevelMeter fresh;
    fresh.push_block(signed_block);
    const auto event = fresh.make_event();
    EXPECT_DOUBLE_EQ(event["wave"][1].get<double>(), static_cast<double>(-0.5f));
    // The expected value is the float 0.26 widened to double, which differs from the double
    // literal 0.26 by more than this comparison allows.
    EXPECT_DOUBLE_EQ(event["wave"][2].get<double>(), static_cast<double>(0.26f));
    for (int g = 3; g < 48; ++g) EXPECT_EQ(event["wave"][g].get<double>(), 0.0);
    EXPECT_FLOAT_EQ(event["level"].get<float>(), 0.9f);
}

TEST(LevelMeter, ASteadyLoudToneKeepsShowing) {
    dictation::LevelMeter speech;
    const auto loud = tone(1000, 0.5);
    // A first spectrum is scaled down to 0.05 at most, so passing 0.5 takes many events. It also
    // shows that a steady tone is not absorbed into its own floor.
    for (int i = 0; i < 40; ++i) {
        speech.push_block(loud);
        (void)speech.make_event();
    }
    const auto shown = speech.make_event()["bands"];
    double peak = 0;
    for (const auto& v : shown) peak = std::max(peak, v.get<double>());
    EXPECT_GT(peak, 0.5);
}

}  // namespace
