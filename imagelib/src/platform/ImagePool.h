// The image library's worker pool: runs a range of independent items (rows,
// as a rule) on several threads and returns when all of them are done.
//
// - The pool starts on the first call that wants more than one thread, never
//   from a static initialiser; its threads wait for work between calls.
// - The thread count comes from CImage::SetThreadCount, or at first use from
//   the environment variable IMAGELIB_THREADS (unset or 0: every hardware
//   thread). The calling thread always takes part, so n threads means n - 1
//   workers.
// - At exit the workers are stopped and joined; after fork() the child drops
//   the parent's pool (its threads do not exist there) and starts its own when
//   needed. Calls made after the exit handler ran use the calling thread.
// - A body that throws stops its own range only. Once every range has ended,
//   the exception of the range that comes first in the item order is thrown
//   again on the calling thread; ranges after a failed one may be skipped.
//   Operations that must leave no pixel written keep failures at their first
//   item (or write into a buffer that is dropped on failure).
// - A call made from inside a body runs on that thread alone.
#ifndef IMAGELIB_IMAGE_POOL_H
#define IMAGELIB_IMAGE_POOL_H

#include <cstddef>
#include <type_traits>

namespace imagelib_detail {

// The thread count in effect: at least 1.
unsigned PoolThreadCount();
// Whether this process has started its pool (any work was split).
bool PoolStarted();
// Counts above this are capped: beyond it, threads only cost memory.
constexpr unsigned kMaxPoolThreads = 256;

// 0 selects every hardware thread; counts above kMaxPoolThreads are capped.
// Called from inside a body, the count is stored but the workers are only
// resized by the next split call made outside a body (a worker cannot end
// itself, and resizing from a body would wait for the job it is part of).
void SetPoolThreadCount(unsigned n);

// Runs fn(ctx, begin, end) over ranges that cover [0, count) once each, in
// parallel. Ranges hold at least minPerTask items (when count allows), so a
// count under 2 * minPerTask runs in one call on the calling thread.
typedef void (*RangeFunction)(void* ctx, size_t begin, size_t end);
void ParallelForRanges(size_t count, size_t minPerTask, RangeFunction fn, void* ctx);

// ParallelFor(count, minPerTask, [&](size_t begin, size_t end) { ... });
template <class Body>
void ParallelFor(size_t count, size_t minPerTask, Body&& body) {
    typedef typename std::remove_reference<Body>::type BodyType;
    ParallelForRanges(
        count, minPerTask,
        [](void* ctx, size_t begin, size_t end) { (*static_cast<BodyType*>(ctx))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// How many ranges ParallelFor(count, minPerTask, ...) would use now; 1 when
// it would run on the calling thread alone. For callers that prepare per
// range state (e.g. rows shared by neighbouring ranges) before the run.
size_t PlannedRanges(size_t count, size_t minPerTask);

// Items per range for work of about bytesPerItem bytes (or byte-equivalents
// of work) each: ranges under MinTaskBytes() (kMinTaskBytes, ImageTuning.h, unless changed) cost
// more to hand out than they save.
size_t MinTaskBytes();
void SetMinTaskBytes(size_t bytes);     // tests: 1 splits even tiny images
size_t ItemsPerTask(size_t bytesPerItem);

// memcpy(dst, src, n) in parts over the pool (one memory stream does not
// reach the machine's bandwidth). The buffers must not overlap.
void ParallelCopy(void* dst, const void* src, size_t n);

// What one pixel through the typed accessors costs, in bytes of a byte path:
// ItemsPerTask(width * kPixelAccessBytes) rows per range.
constexpr size_t kPixelAccessBytes = 64;

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_POOL_H
