/*
 * Exercises a low-frequency oscillator from its clock up to the parameters it drives. A timer adds
 * up samples into a position in bars, the oscillator turns that position into a waveform value
 * between its bounds, and module preparation maps the value onto a parameter's range. Other cases
 * call the waveform and period-snapping functions directly, and check how a period reacts to tempo
 * changes and to its limits.
 */
#include "vfx/parameters/LFO.h"
#include "vfx/spectral/effects/PitchShifter.h"
#include "vfx/spectral/engine/ModuleEffectImpl.h"

#include <gtest/gtest.h>

using VFX::Parameters::LFOImpl;

namespace {
// Returns a timer advanced from zero in one step. A default timer's bar lasts two seconds, 88200
// samples at 44100 Hz, so 0.5 bars becomes 44100 samples.
LFOImpl::Timer timerAt(float bars)
{
    LFOImpl::Timer timer;
    timer.updatePositionAndTimingInformation(static_cast<std::uint32_t>(bars * 88200), 44100.0f);
    return timer;
}
} // namespace

TEST(LFO, TimerCountsBarsAndNeverReportsAChange)
{
    LFOImpl::Timer timer;
    for (int i = 0; i < 100; ++i) {
        // One hundred steps of 882 samples make 88200, exactly one bar. The sum may gather
        // rounding error, hence the tolerance below, while the single large step must be exact.
        const auto change = timer.updatePositionAndTimingInformation(882, 44100.0f);
        EXPECT_FALSE(change.timingInfoChanged());
    }
    EXPECT_NEAR(timer.currentTimeInBars(), 1.0f, 1e-6f);
    LFOImpl::Timer single;
    single.updatePositionAndTimingInformation(88200, 44100.0f);
    EXPECT_EQ(single.currentTimeInBars(), 1.0f);
}

TEST(LFO, SineFollowsThePeriodWithinItsBounds)
{
    LFOImpl lfo;
    EXPECT_FALSE(lfo.enabled);
    EXPECT_EQ(lfo.periodScale(), 1.0f);
    // The sine starts at its minimum, passes the middle at a quarter of the period and peaks half
    // way through.
    EXPECT_NEAR(lfo.getValue(LFOImpl::Timer()), 0.0f, 1e-6f);
    EXPECT_NEAR(lfo.getValue(timerAt(0.5f)), 1.0f, 1e-6f);
    EXPECT_NEAR(lfo.getValue(timerAt(0.25f)), 0.5f, 1e-6f);
    lfo.lowerBound.setValue(0.2f);
    lfo.upperBound.setValue(0.4f);
    // The peak value 1 is mapped onto the bounds: 0.2 + 1 * (0.4 - 0.2) = 0.4.
    EXPECT_NEAR(lfo.getValue(timerAt(0.5f)), 0.4f, 1e-6f);
}

TEST(LFO, Waveforms)
{
    LFOImpl::LFOState state;
    using W = LFOImpl::Waveform;
    EXPECT_EQ(LFOImpl::waveformValue(W::triangle, 0.25f, state, false), 0.5f);
    EXPECT_EQ(LFOImpl::waveformValue(W::square, 0.5f, state, false), 0.0f);
    EXPECT_EQ(LFOImpl::waveformValue(W::square, 0.75f, state, false), 1.0f);
    EXPECT_EQ(LFOImpl::waveformValue(W::reverseSawtooth, 0.25f, state, false), 0.75f);
    EXPECT_NEAR(LFOImpl::waveformValue(W::exponent, 0.5f, state, false), 1.0f, 1e-6f);
    // The last argument says that a new period has just begun. The pulse is 1 and the gap 0 on
    // such a call, whatever the position within the period.
    EXPECT_EQ(LFOImpl::waveformValue(W::periodStartPulse, 0.1f, state, true), 1.0f);
    EXPECT_EQ(LFOImpl::waveformValue(W::periodStartGap, 0.1f, state, true), 0.0f);
    // A period start draws a new random value into the state, and later calls return it until the
    // next start, so both calls must share one state object.
    const float held = LFOImpl::waveformValue(W::sampleAndHold, 0.0f, state, true);
    EXPECT_EQ(LFOImpl::waveformValue(W::sampleAndHold, 0.7f, state, false), held);
    for (int i = 0; i < 50; ++i) {
        // Every tenth call starts a new period, so the slide gets five new targets. The values are
        // random, so only their range can be checked.
        const float slide = LFOImpl::waveformValue(W::randomSlide, i / 50.0f, state, i % 10 == 0);
        EXPECT_GE(slide, 0.0f);
        EXPECT_LE(slide, 1.0f);
    }
}

TEST(LFO, SnapsToMusicalPeriods)
{
    // Two bars straight: eight beats round up to a power of two, 2 bars.
    auto snapped = LFOImpl::snapSyncedPeriod(2.0f, LFOImpl::straight);
    EXPECT_EQ(snapped.period, 2.0f);
    EXPECT_EQ(snapped.type, LFOImpl::straight);
    // Half a bar is two beats, a divisor of four.
    EXPECT_EQ(LFOImpl::snapSyncedPeriod(0.5f, LFOImpl::straight).period, 0.5f);
    // Dotted 1.5 bars: nine dotted beats round up to sixteen, four bars over
    // the dotted factor.
    snapped = LFOImpl::snapSyncedPeriod(1.5f, LFOImpl::dotted);
    // In numbers: 1.5 bars * 4 beats * 1.5 = 9, rounded up to 16, and 16 / 4 / 1.5 = 2.667 bars.
    EXPECT_EQ(snapped.type, LFOImpl::dotted);
    EXPECT_NEAR(snapped.period, 8.0f / 3.0f, 1e-5f);
    // With every type allowed the nearest candidate wins: straight 1 bar.
    snapped = LFOImpl::snapSyncedPeriod(1.0f, LFOImpl::straight | LFOImpl::dotted | LFOImpl::triplet);
    EXPECT_EQ(snapped.type, LFOImpl::straight);
    EXPECT_EQ(snapped.period, 1.0f);
}

TEST(LFO, FollowsTimingChanges)
{
    LFOImpl lfo;
    lfo.setPeriodScale(2.0f);
    lfo.updateForNewTimingInformation({1.0f, false});
    EXPECT_EQ(lfo.periodScale(), 2.0f) << "no real change, nothing moves";
    // The first field is the factor by which the period changes: 2 * 1.5 = 3. The next call would
    // give 3 * 100 = 300 and is held at the maximum of 24.
    lfo.updateForNewTimingInformation({1.5f, false});
    EXPECT_EQ(lfo.periodScale(), 3.0f) << "free-running periods follow the tempo";
    lfo.updateForNewTimingInformation({100.0f, false});
    EXPECT_EQ(lfo.periodScale(), 24.0f) << "within the period range";
    lfo.syncTypes.setValue(LFOImpl::straight);
    lfo.setPeriodScale(0.4f);
    // The factor of 1 leaves the length alone, so the flag alone causes the snap: 0.4 bars is 1.6
    // beats, which becomes two beats, or 0.5 bars.
    lfo.updateForNewTimingInformation({1.0f, true});
    EXPECT_EQ(lfo.periodScale(), 0.5f) << "synced periods snap when the bar changes";
}

TEST(LFODeathTest, RangeChecks)
{
    LFOImpl lfo;
    EXPECT_DEATH(lfo.setPeriodScale(25.0f), "newPeriodScale <= LFOImpl::currentPeriodScaleMaximum\\(\\)");
    EXPECT_DEATH(lfo.setPeriodScale(0.01f), "newPeriodScale >= LFOImpl::currentPeriodScaleMinimum\\(\\)");
    EXPECT_DEATH(LFOImpl::snapSyncedPeriod(1.0f, LFOImpl::Free), "syncTypes != Free");
    // The lower limit itself is accepted: 1/48 is about 0.0208, so the 0.01 above falls below it.
    lfo.setPeriodScale(1.0f / 48.0f);
    EXPECT_NEAR(lfo.periodScale(), 1.0f / 48.0f, 1e-7f);
}

// Module preparation writes every enabled LFO's value into its parameter,
// mapped onto the parameter's range.
TEST(LFO, EnabledLFOsDriveTheirParameters)
{
    VFX::Spectral::Engine::ModuleEffectImpl<VFX::Spectral::Effects::PitchShifter> module;
    ASSERT_TRUE(module.resize({2048, 4, 1, 44100}));
    VFX::Spectral::Engine::Setup setup;
    setup.fftSize = 2048;
    setup.overlapFactor = 4;
    setup.timer.updatePositionAndTimingInformation(44100, 44100.0f); // half a bar
    // LFO 0 belongs to Gain, although Bypass comes before it in the base parameter table. The
    // effect's own LFOs follow the base ones, so they start at baseLFOCount.
    module.lfos[0].enabled = true;                                   // Gain: sine at its peak
    module.lfos[module.baseLFOCount].enabled = true;                 // Semitones
    module.lfos[module.baseLFOCount].waveform.setValue(
        static_cast<std::uint8_t>(LFOImpl::Waveform::sawtooth));     // half way: 0
    module.prepare(setup);
    EXPECT_FLOAT_EQ(module.baseParameters.gain.getValue(), 20.0f);
    // The sawtooth is at 0.5 after half a bar, and -24 + 0.5 * 48 = 0.
    EXPECT_NEAR(module.effectParameters.semitones.getValue(), 0.0f, 1e-5f);
    EXPECT_EQ(module.baseParameters.wet.getValue(), 100.0f) << "disabled LFOs leave their parameters alone";
}
