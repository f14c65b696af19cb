#pragma once

#include "MemberSource.h"
#include "WgetDownloader.h"

namespace kessamont::apitest {

// wget's waits for the fake site on loopback: short, but not so short that
// a busy machine fails a request.
inline WgetDownloader::Limits quickWgetLimits()
{
    WgetDownloader::Limits limits;
    limits.networkTimeoutSec = 10;
    limits.runLimitMs = 120000;
    return limits;
}

// Batches of 100 that overlap by 10, five to an execute: many batches and
// requests from a few thousand members. The retry pauses scaled down; the
// requests wait for `limiter` (null: the process's own, at the key's rate).
inline ApiReadingLimits smallApiBatches(ApiRateLimiter *limiter)
{
    ApiReadingLimits limits;
    limits.membersPerCall = 100;
    limits.overlap = 10;
    limits.callsPerRequest = 5;
    limits.client.retryPausesMs = {20, 40, 80};
    limits.rateLimiter = limiter;
    return limits;
}

} // namespace kessamont::apitest
