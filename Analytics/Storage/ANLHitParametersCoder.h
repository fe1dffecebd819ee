#pragma once
// The stored form of a hit's parameters (the "parameters" column of the
// current hit store). Hits are written at the rate trackers send them, so the
// form is a flat run of entries rather than a keyed archive:
//   0xA7 0x01                     marker and version
//   entry count                   varint
//   per entry, in key order:      kind (1 byte), key length (varint), key bytes,
//                                 then by kind: nothing (null placeholder,
//                                 false, true), length (varint) and bytes
//                                 (string), zigzag varint (integer), 8 bytes
//                                 little-endian (real).
// Parameters holding anything else (a date, data, a container) are written as
// a keyed archive of their dictionary, as every earlier release wrote every
// hit. Archives (they start "bplist") are read as before, so a store written
// by an earlier release needs no migration: its rows are read and sent as
// they are, and the hits written from now on take the compact form.
//
// In the store the attribute's value is the compact bytes themselves (a data
// value, passed through as it is) or, for an archived row, its dictionary;
// the hit store turns either into parameters.
//
// Stored bytes are outside data: unpacking checks every length against what
// is left and refuses, with a kCoderReadCorruptError error, anything malformed
// (unknown kind, fewer entries than counted, a repeated key, trailing bytes):
// a damaged row never passes for a shorter hit.

#include "Analytics/Tracking/ANLParameters.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectModel.h"

#include <memory>
#include <optional>

class ANLHitParametersCoder {
public:
    ANLHitParametersCoder() = delete;

    // The compact form; nullopt when a value is of a kind it does not hold.
    static std::optional<platform::Data> pack(const ANLParameters& parameters);
    // The parameters of a compact form; nullopt with an error when the bytes are not one.
    static std::optional<ANLParameters> unpack(const platform::Data& data, platform::ErrorPtr* error = nullptr);
    // The parameters of the attribute's value (compact bytes or an archived
    // row's dictionary); nullopt with an error for anything else.
    static std::optional<ANLParameters> parametersOf(const platform::Value& stored, platform::ErrorPtr* error = nullptr);

    // The store's transformer for the attribute: data as it is, dictionaries as keyed archives.
    static std::shared_ptr<const platform::StoreValueTransformer> transformer();
};
