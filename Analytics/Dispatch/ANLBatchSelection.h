#pragma once
// Which of the pending hits go into the next request. Only hits over the
// scheme (https or http) of the oldest go together; when their joined
// payloads (line feeds counted) exceed the body limit, the batching strategy
// cuts the batch:
//   0  no batching: the oldest hit alone, whatever the limit
//   1  fit: as many as fit
//   2  time gap: the hits before the largest gap among those that fit
//   3  half size: under twice the limit, the hits whose running size is at
//      most half the total; else as many as fit
//   4  half count: at most half the hits, and no more than fit
//   5  session split: cut at the last session start or end among those that fit
// At least the oldest hit goes whatever the strategy. Pure functions: any thread.

#include "Analytics/Dispatch/ANLDispatchSettings.h"
#include "Analytics/Storage/ANLHitRecord.h"

class ANLBatchSelection {
public:
    // The oldest of `pending` (the oldest first), cut as the settings say; one
    // hit when `singleHits` (the collector takes no batches for now).
    static ANLHitRecords choose(ANLHitRecords pending, const ANLDispatchSettings& settings, bool singleHits);
    // How many of the first hits go into a batch, cutting at the largest time gap.
    static unsigned batchByTimeGap(const ANLHitRecords& hits, unsigned maxHits);
    // ... cutting at the last session start or end.
    static unsigned batchBySessionSplit(const ANLHitRecords& hits, unsigned maxHits);
};
