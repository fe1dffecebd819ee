#pragma once
// The stored form of a hit's parameters (the "parameters" column of the
// current hit store). Hits are written at the rate trackers send them, so the
// form is a flat run of entries rather than a keyed archive:
//   0xA7 0x02                     marker and version
//   entry count                   varint
//   per entry, in key order:      kind (1 byte), key length (varint), key bytes,
//                                 then by kind: nothing (null placeholder,
//                                 false, true), length (varint) and bytes
//                                 (string), zigzag varint (integer), 8 bytes
//                                 little-endian (real)
//   checksum                      CRC-32 of the hit's row number (8 bytes
//                                 little-endian) and every byte before it,
//                                 4 bytes little-endian
// under version 0x04. Parameters holding anything else (a date, data, a
// container) are written as
//   0xA7 0x05, a keyed archive of their dictionary, the same checksum.
// The row number in the checksum binds the bytes to their row: parameters
// copied into another row are refused there, and no hit goes out twice.
// What earlier releases wrote is read as it was: versions 0x02 and 0x03 (the
// same forms, their checksum over the bytes alone), version 0x01 (entries
// without a checksum) and bare keyed archives (they start "bplist"). A store
// written by an earlier release needs no migration: its rows are read and
// sent as they are, and the hits written from now on take the bound forms.
//
// In the store the attribute's value is the stored bytes themselves (a data
// value, passed through as it is) or, for a bare archive, its dictionary; the
// hit store turns either into parameters.
//
// Stored bytes are outside data: unpacking checks the checksum and every
// length against what is left and refuses, with a kCoderReadCorruptError
// error, anything malformed (a flipped bit, unknown kind, fewer entries than
// counted, a repeated key, trailing bytes): a damaged row never passes for
// another hit.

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

    // The compact form for the row numbered `row`; nullopt when a value is of a kind it does not hold.
    static std::optional<platform::Data> pack(const ANLParameters& parameters, int64_t row);
    // The stored form for the row: compact, else the checked archive; nullopt with an error when
    // neither can be made.
    static std::optional<platform::Data> encode(const ANLParameters& parameters, int64_t row,
                                                platform::ErrorPtr* error = nullptr);
    // The parameters of bytes stored in the row; nullopt with an error when the bytes are not one
    // of the forms, or are bound to another row.
    static std::optional<ANLParameters> unpack(const platform::Data& data, int64_t row,
                                               platform::ErrorPtr* error = nullptr);
    // The parameters of the attribute's value in the row (stored bytes or a
    // bare archive's dictionary); nullopt with an error for anything else.
    static std::optional<ANLParameters> parametersOf(const platform::Value& stored, int64_t row,
                                                     platform::ErrorPtr* error = nullptr);

    // The store's transformer for the attribute: data as it is, dictionaries as bare keyed archives.
    static std::shared_ptr<const platform::StoreValueTransformer> transformer();
};
