/*
 * Builds constant descriptions of effect parameters at compile time and hands them out as one
 * read-only list. Each table is an array of rows, from which Table derives the matching byte
 * offsets and a description viewing both arrays. The descriptions are then gathered in table order
 * and exposed through all(). A row's position is the parameter's index and also shapes the storage
 * layout, so inserting or moving rows changes what existing indices and stored bytes mean.
 */
#include "vfx/parameters/EffectTables.h"

#include "vfx/parameters/RowBuilders.h"

#include <array>

namespace VFX::Parameters::EffectTables {
namespace {

using namespace Rows;

// Units shared by several effects.
constexpr const char* hertz = " Hz";
// The leading space belongs to the text, so a number followed directly by its unit reads "-20 dB".
// The semitone and inch marks have none and attach to the number.
constexpr const char* decibels = " dB";
constexpr const char* percent = " %";
constexpr const char* milliseconds = " ms";
constexpr const char* seconds = " s";
constexpr const char* metres = " m";
constexpr const char* semitones = "'";
constexpr const char* inches = "\""; // a lone double quotation mark: depth and cents
constexpr const char* glissando = " \"/s";

// A stored enumeration value is an index into its name list, and the row's maximum is the list
// length minus 1, here 2. The builder makes index 0 the default, so the first name is also the
// initial choice.
constexpr const char* magsPhases[] = {"Mags&Phases", "Magnitudes", "Phases"};
// These are the same three names as in magsPhases in another order, so index 0 is "Magnitudes"
// here and "Mags&Phases" there. The lists can't be exchanged without changing the default and the
// meaning of stored values.
constexpr const char* magsPhasesFirstMagnitudes[] = {"Magnitudes", "Phases", "Mags&Phases"};
constexpr const char* swapOrders[] = {"Low-High-Mid", "Mid-Low-High", "Mid-High-Low", "High-Low-Mid", "High-Mid-Low"};
constexpr const char* tails[] = {"Leave", "Clear", "Circular"};
constexpr const char* directionsRiseFall[] = {"Rise&Fall", "Rise", "Fall"};
constexpr const char* targetCreations[] = {"Replace", "Sum"};
// Indices 0 and 1 compare the two inputs with each other, while 2 to 5 compare one input with the
// threshold.
constexpr const char* conditions[] = {"Main>Side", "Side>Main", "Main>Thr", "Side>Thr", "Main<Thr", "Side<Thr"};
constexpr const char* preprocesses[] = {"None", "Square root", "Square", "Exponent"};
constexpr const char* noYes[] = {"No", "Yes"};
constexpr const char* mainSide[] = {"Main", "Side"};
// The order counts in binary: 4 for Side first, plus 2 for below the threshold, plus 1 for below
// the other input. "Side: <Thr >Main" is therefore 4 + 2 + 0 = 6.
constexpr const char* rmsSwapConditions[] = {"Main: >Thr >Side", "Main: >Thr <Side", "Main: <Thr >Side",
    "Main: <Thr <Side", "Side: >Thr >Main", "Side: >Thr <Main", "Side: <Thr >Main", "Side: <Thr <Main"};
constexpr const char* differenceConditions[] = {"Main - Side > Thr.", "Main - Side < Thr."};
constexpr const char* convolutionTypes[] = {"Triggered", "Continuous"};
constexpr const char* convolutionPhases[] = {"Sum", "Side", "Main"};
constexpr const char* footprints[] = {"Main", "Side", "Average"};
constexpr const char* sliceContents[] = {"Sample&Hold", "Silence", "Side"};
constexpr const char* filterCenters[] = {"Centroid", "Peak", "Dominant"};
constexpr const char* octaves[] = {"2 down", "1 down", "off", "1 up", "2 up"};
constexpr const char* directionsSymmetric[] = {"Symmetric", "Up", "Down"};
constexpr const char* keys[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

constexpr std::array table1{integer("Width", 0, 2000, 500, hertz), floating("Origami", 0, 100, 0, percent)};
// The two enumerations take bytes 0 and 1, then the floats are aligned up to offsets 4 and 8. The
// borders run from 0 to 1 while Width in table1 runs to 2000, so the hertz unit text alone doesn't
// tell a row's scale.
constexpr std::array table2{enumerated("Target", magsPhases), enumerated("Swap order", swapOrders),
    floating("Low-Mid border", 0, 1, 0.33f, hertz), floating("Mid-High border", 0, 1, 0.66f, hertz)};
constexpr std::array table3{enumerated("Target", magsPhasesFirstMagnitudes), floating("Offset", -1, 1, 0, hertz),
    enumerated("Tail", tails)};
constexpr std::array table4{enumerated("Direction", directionsRiseFall), floating("Slew rate", 0, 200, 20, " dB/s")};
constexpr std::array table5{enumerated("Target creation", targetCreations), floating("Target range", 0, 1, 0.5f, hertz),
    floating("Range period", 0, 1, 0.1f, hertz), floating("Side gain", -20, 20, 0, decibels)};
constexpr std::array table6{enumerated("Target", magsPhases), floating("Source", 0, 1, 0, hertz),
    floating("Destination", 0, 1, 0.5f, hertz), floating("Size", 0, 1, 0.1f, hertz)};
constexpr std::array table7{floating("Amount", 0, 100, 50, percent)};
constexpr std::array table8{enumerated("Condition", conditions), floating("Threshold", -120, 0, -20, decibels)};
// Shape width is index 1 at offset 4 here but index 0 at offset 0 in table10, so an index is only
// meaningful together with its own table.
constexpr std::array table9{enumerated("Spectrum preprocess", preprocesses), floating("Shape width", 0, 100, 10, " bw%"),
    enumerated("Replace phase", noYes)};
constexpr std::array table10{floating("Shape width", 0, 100, 10, " bw%")};
constexpr std::array table11{enumerated("RMS target", mainSide), floating("RMS threshold gain", -60, 0, -20, decibels),
    enumerated("Swap condition", rmsSwapConditions)};
constexpr std::array table12{enumerated("Swap condition", differenceConditions), floating("Threshold", -60, 60, 0, decibels),
    enumerated("Target", magsPhases)};
// All three rows take one byte, so the offsets are 0, 1 and 2 with no padding.
constexpr std::array table13{enumerated("Type", convolutionTypes), trigger("Grab IR"), enumerated("Phase", convolutionPhases)};
constexpr std::array table14{floating("Envelope border", 0, 1, 0.5f, hertz), floating("Envelope gain", -20, 20, 0, decibels)};
// Both defaults sit on a range limit, the limiter at its maximum and the gate at its minimum.
// Range checks on these rows must therefore include the end points, as setEffectParameter does.
constexpr std::array table15{floating("Limiter", -60, 0, 0, decibels), floating("Noise gate", -120, 0, -120, decibels)};
constexpr std::array table16{floating("Threshold", -60, 0, -20, decibels), floating("Ratio", 1, 20, 2),
    floating("Noise threshold", -120, 0, -90, decibels)};
constexpr std::array table17{enumerated("Noise footprint", footprints), floating("Amount", 0, 100, 50, percent)};
constexpr std::array table18{floating("Intensity", 0, 100, 50, percent)};
// The minimum of 1 keeps a stored period from being zero. The times in table26 do allow 0, so code
// that divides by a time can't rely on the same guarantee there.
constexpr std::array table19{integer("Period", 1, 1000, 100, milliseconds)};
constexpr std::array table20{floating("Life time", 0, 10, 1, seconds), floating("Room size", 1, 100, 10, metres),
    floating("Pitch", -12, 12, 0, " '/echo")};
constexpr std::array table21{floating("Distance", 1, 100, 10, metres), floating("Absorption", 0, 100, 50, percent),
    floating("Pitch", -12, 12, 0, " '/echo")};
constexpr std::array table22{floating("Growth", 0, 20, 3, " dB/s"), floating("Glissando", -1200, 1200, 0, glissando),
    floating("Limit", -60, 0, 0, decibels), floating("Gate", -120, 0, -60, decibels)};
// Apart from the first name this equals table22, including the non-negative range. The stored rate
// carries no sign, so whether it means growth or decay depends on which table is in use.
constexpr std::array table23{floating("Decay", 0, 20, 3, " dB/s"), floating("Glissando", -1200, 1200, 0, glissando),
    floating("Limit", -60, 0, 0, decibels), floating("Gate", -120, 0, -60, decibels)};
constexpr std::array table24{integer("Chunk length", 10, 1000, 100, milliseconds)};
constexpr std::array table25{floating("Amplitude", 0, 100, 50, percent), integer("Period", 1, 1000, 100, milliseconds),
    floating("Offset", -1, 1, 0, hertz)};
constexpr std::array table26{integer("On time", 0, 1000, 100, milliseconds), integer("Slice time", 0, 1000, 100, milliseconds),
    enumerated("Slice content", sliceContents)};
// Freeze and Melt have separate bytes at offsets 0 and 1, and setEffectParameter only ORs into
// them. Setting one doesn't clear the other, so both can be set at once. The transition time
// follows at offset 4.
constexpr std::array table27{trigger("Freeze"), trigger("Melt"), integer("Transition time", 0, 5000, 100, milliseconds)};
constexpr std::array table28{floating("Peak strength", 0, 100, 50, percent), floating("Global threshold", -120, 0, -60, decibels),
    floating("Local threshold", -60, 0, -20, decibels), floating("Attenuation", -120, 0, -60, decibels)};
// The names, ranges and layout match table28; only the defaults differ, for example 20 instead of
// 50 for the peak strength.
constexpr std::array table29{floating("Peak strength", 0, 100, 20, percent), floating("Global threshold", -120, 0, -90, decibels),
    floating("Local threshold", -60, 0, -10, decibels), floating("Attenuation", -120, 0, -30, decibels)};
constexpr std::array table30{enumerated("Filter center", filterCenters), floating("Bandwidth", 0, 100, 10, " bw%"),
    floating("Border slope", 0, 120, 24, decibels)};
constexpr std::array table31{floating("Sharpness", 0, 100, 50, percent), floating("Intensity", 0, 100, 50, percent),
    floating("Limit", -60, 0, 0, decibels)};
constexpr std::array table32{floating("Smoothness", 0, 100, 50, percent)};
constexpr std::array table33{floating("Center (LFO me!)", 0, 1, 0.5f, hertz), floating("Width", 0, 1, 0.1f, hertz),
    floating("Strength", 0, 100, 100, percent)};
constexpr std::array table34{floating("Attenuation", -120, 0, -60, decibels)};
// Alternating one-byte and four-byte rows costs three padding bytes after each octave: the offsets
// are 0, 4, 8, 12 and 16, for 20 bytes in all. Grouping the octaves would save space but renumber
// the parameters.
constexpr std::array table35{enumerated("Octave 1", octaves), floating("Gain 1", -20, 20, 0, decibels),
    enumerated("Octave 2", octaves), floating("Gain 2", -20, 20, 0, decibels), floating("Low pass", 0, 1, 1, hertz)};
constexpr std::array table36{enumerated("Direction", directionsSymmetric), floating("Depth", 0, 1200, 50, inches),
    integer("Period", 1, 10000, 1000, milliseconds)};
constexpr std::array table37{floating("Blend amount", 0, 100, 50, percent), floating("Speed", 0, 100, 50, percent)};
constexpr std::array table38{floating("Target", -24, 24, 0, semitones), floating("Strength", 0, 100, 100, percent)};
// The two enumerations and 25 booleans fill bytes 0 to 26. Byte 27 is padding, and the eight
// four-byte values start at 28 and end at 60. The rows named "N/A" still hold an index and
// storage, so removing one would shift those after it.
constexpr std::array table39{enumerated("Key", keys), enumerated("Direction", directionsSymmetric), boolean("1"),
    boolean("2"), boolean("3"), boolean("4"), boolean("5"), boolean("6"), boolean("7"), boolean("8"), boolean("9"),
    boolean("10"), boolean("11"), boolean("12"), boolean("N/A"), boolean("N/A"), boolean("N/A"), boolean("N/A"),
    boolean("N/A"), boolean("N/A"), boolean("N/A"), boolean("N/A"), boolean("N/A"), boolean("N/A"), boolean("N/A"),
    boolean("N/A"), boolean("N/A"), floating("N/A", 50, 2000, 70, "Hz"), floating("N/A", 100, 10000, 2000, "Hz"),
    floating("N/A", 0, 50, 0, "Hz"), integer("N/A", 0, 500, 50, "ms"), integer("N/A", 0, 1000, 100, "ms"),
    integer("N/A", 10, 250, 100, "ms"), integer("N/A", 0, 100, 50, inches), integer("N/A", -1200, 1200, 0, inches)};
constexpr std::array table40{floating("Speed", 0, 60, 1, " '/s")};
constexpr std::array table41{floating("Interval", -24, 24, 0, semitones)};

// Taking the array by reference gives each table its own instantiation and so its own static
// offset array.
template <const auto& Rows>
struct Table {
    static constexpr auto offsetTable = offsets(Rows);
    // The description holds only spans, so both arrays need static storage; a temporary offset
    // array would leave the second span dangling.
    static constexpr EffectDescription description{Rows, offsetTable};
};

// Position is the table number minus 1, so descriptions[0] belongs to table1. The array size is
// deduced from this list, and a new table becomes reachable through all() only once it is added
// here.
constexpr std::array descriptions{Table<table1>::description, Table<table2>::description, Table<table3>::description,
    Table<table4>::description, Table<table5>::description, Table<table6>::description, Table<table7>::description,
    Table<table8>::description, Table<table9>::description, Table<table10>::description, Table<table11>::description,
    Table<table12>::description, Table<table13>::description, Table<table14>::description, Table<table15>::description,
    Table<table16>::description, Table<table17>::description, Table<table18>::description, Table<table19>::description,
    Table<table20>::description, Table<table21>::description, Table<table22>::description, Table<table23>::description,
    Table<table24>::description, Table<table25>::description, Table<table26>::description, Table<table27>::description,
    Table<table28>::description, Table<table29>::description, Table<table30>::description, Table<table31>::description,
    Table<table32>::description, Table<table33>::description, Table<table34>::description, Table<table35>::description,
    Table<table36>::description, Table<table37>::description, Table<table38>::description, Table<table39>::description,
    Table<table40>::description, Table<table41>::description};

} // namespace

// The span views a constant with static storage, so it stays valid for the whole run and callers
// have nothing to free.
std::span<const EffectDescription> all()
{
    return descriptions;
}

} // namespace VFX::Parameters::EffectTables
