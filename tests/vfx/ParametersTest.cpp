/*
 * Pins down the parameter tables and the two ways of writing a parameter: typed setters on
 * parameter structures, and a generic setter that works on raw bytes. Each table pairs rows, which
 * hold type, range, default and texts, with byte offsets that say where each value lives in an
 * effect's storage. The generic setter relies on both, so the cases check the rows, the alignment
 * and spacing of the offsets, and finally the exact bytes written. Values outside a row's range
 * end the process.
 */
#include "vfx/parameters/EffectParameters.h"
#include "vfx/parameters/EffectTables.h"
#include "vfx/parameters/RowBuilders.h"
#include "vfx/spectral/effects/BaseParameters.h"
#include "vfx/spectral/effects/PitchShifterParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace VFX::Parameters;
namespace Base = VFX::Spectral::Effects::BaseParameters;
using VFX::Spectral::Effects::PitchShifterParameters;

namespace {
// Compares one row field by field. The trace adds the expected name to a failure, since many rows
// pass through here, and the texts are compared by content, not by pointer.
void expectRow(const ParameterInfo& row, ParameterType type, float minimum, float maximum, float defaultValue,
    const char* name, const char* unit)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(row.type, type);
    EXPECT_EQ(row.minimum, minimum);
    EXPECT_EQ(row.maximum, maximum);
    EXPECT_EQ(row.defaultValue, defaultValue);
    EXPECT_STREQ(row.name, name);
    EXPECT_STREQ(row.unit, unit);
}
} // namespace

TEST(ParameterTables, BaseAndPitchShifterRows)
{
    const auto& base = Base::rows();
    expectRow(base[0], ParameterType::Boolean, 0, 1, 0, "Bypass", "");
    expectRow(base[1], ParameterType::Float, -20, 20, 0, "Gain", " dB");
    expectRow(base[2], ParameterType::Float, 0, 100, 100, "Wet", " %");
    // Both frequencies are stored in the range 0 to 1 although their unit text is Hz. The defaults
    // 0 and 1 select the whole range.
    expectRow(base[3], ParameterType::Float, 0, 1, 0, "Start frequency", " Hz");
    expectRow(base[4], ParameterType::Float, 0, 1, 1, "Stop frequency", " Hz");

    const auto& pitch = PitchShifterParameters::description();
    ASSERT_EQ(pitch.rows.size(), 2u);
    expectRow(pitch.rows[0], ParameterType::Float, -24, 24, 0, "Semitones", "'");
    expectRow(pitch.rows[1], ParameterType::Integer, -100, 100, 0, "Cents", "''");
    EXPECT_EQ(pitch.offsets[0], 0);
    // Offsets are in bytes: the four-byte float Semitones comes first, so Cents starts at 4.
    EXPECT_EQ(pitch.offsets[1], 4);

    // The typed parameters start at the rows' defaults.
    Base::Parameters parameters;
    EXPECT_FALSE(parameters.bypass);
    EXPECT_EQ(parameters.gain.getValue(), 0.0f);
    EXPECT_EQ(parameters.wet.getValue(), 100.0f);
    EXPECT_EQ(parameters.startFrequency.getValue(), 0.0f);
    EXPECT_EQ(parameters.stopFrequency.getValue(), 1.0f);
    EXPECT_STREQ(Base::Gain::traits::unit, " dB");
}

TEST(ParameterTables, FurtherEffectsHaveTheirNamesAndConsistentOffsets)
{
    const auto tables = EffectTables::all();
    ASSERT_EQ(tables.size(), 41u);
    struct Expected {
        unsigned table;
        unsigned rows;
        const char* firstName;
    };
    // Tables are numbered from 1 here, so the loop subtracts one to index them. The direct checks
    // after the loop use zero-based indices: tables[38] is table 39, whose 35 rows end at index
    // 34.
    const Expected expected[] = {{1, 2, "Width"}, {2, 4, "Target"}, {13, 3, "Type"}, {20, 3, "Life time"},
        {35, 5, "Octave 1"}, {39, 35, "Key"}, {40, 1, "Speed"}, {41, 1, "Interval"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.table);
        const auto& table = tables[e.table - 1];
        EXPECT_EQ(table.rows.size(), e.rows);
        EXPECT_STREQ(table.rows[0].name, e.firstName);
    }
    expectRow(tables[0].rows[0], ParameterType::Integer, 0, 2000, 500, "Width", " Hz");
    expectRow(tables[7].rows[1], ParameterType::Float, -120, 0, -20, "Threshold", " dB");
    expectRow(tables[39].rows[0], ParameterType::Float, 0, 60, 1, "Speed", " '/s");
    expectRow(tables[40].rows[0], ParameterType::Float, -24, 24, 0, "Interval", "'");
    expectRow(tables[12].rows[1], ParameterType::Trigger, 0, 1, 0, "Grab IR", "");
    EXPECT_STREQ(tables[38].rows[13].name, "12");
    EXPECT_STREQ(tables[38].rows[34].unit, "\"");
    ASSERT_EQ(tables[1].rows[1].valueNames.size(), 5u);
    EXPECT_STREQ(tables[1].rows[1].valueNames[4], "High-Mid-Low");
    // An enumeration stores the index of its value, so its maximum is one less than the number of
    // names: five names give 4.
    EXPECT_EQ(tables[1].rows[1].maximum, 4.0f);

    int triggers = 0;
    for (const auto& table : tables) {
        ASSERT_EQ(table.rows.size(), table.offsets.size());
        EXPECT_EQ(table.offsets[0], 0);
        for (std::size_t i = 0; i < table.rows.size(); ++i) {
            const auto& row = table.rows[i];
            triggers += row.type == ParameterType::Trigger;
            // Each value must be aligned to its own size and, as checked next, start no earlier
            // than the end of the one before. Padding between values is allowed, overlap is not.
            EXPECT_EQ(table.offsets[i] % storageSize(row.type), 0u) << row.name;
            if (i > 0) {
                EXPECT_GE(table.offsets[i], table.offsets[i - 1] + storageSize(table.rows[i - 1].type));
            }
            EXPECT_LE(row.minimum, row.defaultValue) << row.name;
            EXPECT_LE(row.defaultValue, row.maximum) << row.name;
        }
    }
    EXPECT_EQ(triggers, 3);
}

TEST(Parameters, TypedSettersAcceptTheirRangesWithFloatTolerance)
{
    Base::Parameters base;
    // A few float steps above the maximum of 20 are tolerated, so rounding in a caller's
    // arithmetic does not end the process. The value is stored as given, not clamped.
    base.gain.setValue(20.000008f);
    EXPECT_EQ(base.gain.getValue(), 20.000008f);
    PitchShifterParameters pitch;
    pitch.cents.setValue(100);
    pitch.cents.setValue(-100);
    pitch.semitones.setValue(-24.0f);
    Base::setByIndex(base, Base::wetIndex, 0.0f);
    EXPECT_EQ(base.wet.getValue(), 0.0f);
    // A boolean written through the float interface takes the nearest whole number, with 0.5 going
    // up to 1. The death test below uses 1.6, which is nearest to 2 and therefore refused.
    Base::setByIndex(base, Base::bypassIndex, 0.5f);
    EXPECT_TRUE(base.bypass);
    Base::setByIndex(base, Base::bypassIndex, 0.3f);
    EXPECT_FALSE(base.bypass);
}

TEST(ParametersDeathTest, OutOfRangeWritesStop)
{
    Base::Parameters base;
    PitchShifterParameters pitch;
    const char* message = "Specified value is invalid or out of range for this parameter\\.";
    EXPECT_DEATH(base.gain.setValue(20.1f), message);
    EXPECT_DEATH(base.wet.setValue(-0.5f), message);
    // Comparisons with NaN are false, so a range check that only looked for values below the
    // minimum or above the maximum would let it through.
    EXPECT_DEATH(base.wet.setValue(NAN), message);
    EXPECT_DEATH(pitch.cents.setValue(101), message);
    EXPECT_DEATH(pitch.semitones.setValue(24.5f), message);
    EXPECT_DEATH(Base::setByIndex(base, Base::bypassIndex, 1.6f), "Boolean value not exactly 0 or 1");
    // The base table has five rows, 0 to 4, so 5 is the first index past the end.
    EXPECT_DEATH(Base::setByIndex(base, 5, 0.0f), "Index out of range\\.");
}

TEST(EffectParameters, GenericSetterStoresExactlyItsTypesBytes)
{
    using namespace Rows;
    static constexpr const char* names[] = {"a", "b", "c"};
    // One row of each type. The arrays are static so that the constexpr description can refer to
    // them.
    static constexpr std::array rows{integer("Integer", -10, 10, 0), enumerated("Enumerated", names),
        trigger("Trigger"), boolean("Boolean"), floating("Float", -1, 1, 0)};
    static constexpr auto offsets = Rows::offsets(rows);
    static constexpr EffectDescription effect{rows, offsets};
    // The integer fills bytes 0 to 3, and the enumeration, trigger and boolean take one byte each
    // at 4, 5 and 6. The float needs four-byte alignment, so byte 7 is padding and the float fills
    // 8 to 11, which gives the 12 bytes of storage below.
    EXPECT_EQ(offsets, (std::array<std::uint16_t, 5>{0, 4, 5, 6, 8}));

    alignas(4) std::byte storage[12];
    // The fill pattern makes any write beyond a value's own bytes visible in its neighbours.
    std::memset(storage, 0xEE, sizeof storage);
    auto integerAt = [&](unsigned offset) {
        std::int32_t value;
        std::memcpy(&value, storage + offset, 4);
        return value;
    };
    // Integers round to the nearest, with halves away from zero: 2.5 becomes 3 and -2.5 becomes
    // -3. The setter returns the value now stored, not the one passed in.
    EXPECT_EQ(setEffectParameter(storage, effect, 0, 2.5f, rows[0]), 3.0f);
    EXPECT_EQ(integerAt(0), 3);
    EXPECT_EQ(setEffectParameter(storage, effect, 0, -2.5f, rows[0]), -3.0f);
    EXPECT_EQ(integerAt(0), -3);

    EXPECT_EQ(setEffectParameter(storage, effect, 1, 2.0f, rows[1]), 2.0f);
    EXPECT_EQ(std::to_integer<int>(storage[4]), 2);
    EXPECT_EQ(std::to_integer<int>(storage[5]), 0xEE) << "the enumeration must not overwrite its neighbour";

    // The trigger's byte still holds the fill pattern, which would already count as set, so it is
    // cleared before the latching is tested.
    storage[5] = std::byte{0};
    setEffectParameter(storage, effect, 2, 1.0f, rows[2]);
    // Writing 0 does not reset a trigger, and the return value 1 reports what is still stored.
    EXPECT_EQ(setEffectParameter(storage, effect, 2, 0.0f, rows[2]), 1.0f) << "a set trigger stays set";
    EXPECT_EQ(std::to_integer<int>(storage[6]), 0xEE);

    setEffectParameter(storage, effect, 3, 1.0f, rows[3]);
    EXPECT_EQ(std::to_integer<int>(storage[6]), 1);
    EXPECT_EQ(setEffectParameter(storage, effect, 4, -0.25f, rows[4]), -0.25f);
    EXPECT_DEATH(setEffectParameter(storage, effect, 0, 11.0f, rows[0]), "Parameter value out of range");
    // The row passed in must be the one at the given index. Here index 0 comes with row 1, which
    // is refused even though 1.0 is valid for both rows.
    EXPECT_DEATH(setEffectParameter(storage, effect, 0, 1.0f, rows[1]), "Assumption broken\\.");
}
