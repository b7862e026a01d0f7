// Private: rows made in parallel and written in order, for saves whose rows
// cost more to make than to write.
//
// The rows [0, height) are made in groups (a few rows each, claimed by the
// pool's threads in increasing order) into a ring of blocks (a number of
// whole groups each). Whoever completes the last missing group of the oldest
// unwritten block writes it, and any later blocks already complete, while
// the other threads go on making rows; a thread waits only when the group it
// claimed would need a block of the ring that is not yet written. The rows
// thus reach the writer in order and the writes overlap the work, with no
// wait for every thread at the end of each block.
//
// Failures: a write that returns false stops the run (no later block is
// written; rows already claimed may still be made) and the result is false.
// A make that throws stops the run too; its exception reaches the caller as
// the pool's do (ImagePool.h), and no block holding that group is written.
#ifndef IMAGELIB_IMAGE_ROW_PIPELINE_H
#define IMAGELIB_IMAGE_ROW_PIPELINE_H

#include <cstddef>
#include <type_traits>

namespace imagelib_detail {

struct RowPipelineShape {
    size_t rowsPerGroup;        // rows a thread makes at a time (at least 1)
    size_t groupsPerBlock;      // groups written at once (at least 1)
    size_t blocks;              // blocks of the ring (at least 1)
};

// The shape for rows of rowBytes bytes, at most maxRowsPerGroup to a group:
// groups of about 128 KiB, blocks of about 1 MiB, a ring of up to 8 blocks
// (and 16 MiB); one block when the work runs on one thread.
RowPipelineShape DefaultRowPipelineShape(size_t height, size_t rowBytes, size_t maxRowsPerGroup);

// make(makeCtx, y0, y1, out): rows y0..y1-1 into out (rowBytes each),
// independent of every other row; write(writeCtx, p, n): the next n bytes.
typedef void (*MakeRowsFunction)(void* ctx, size_t y0, size_t y1, unsigned char* out);
typedef bool (*WriteRowsFunction)(void* ctx, const unsigned char* p, size_t n);

// Every row made and written in order; false when a write failed.
bool MakeAndWriteRows(size_t height, size_t rowBytes, const RowPipelineShape& shape, MakeRowsFunction make,
                      void* makeCtx, WriteRowsFunction write, void* writeCtx);

// MakeAndWriteRows(height, rowBytes, shape,
//                  [&](size_t y0, size_t y1, unsigned char* out) { ... },
//                  [&](const unsigned char* p, size_t n) { return ...; });
template <class Make, class Write>
bool MakeAndWriteRows(size_t height, size_t rowBytes, const RowPipelineShape& shape, Make&& make, Write&& write) {
    typedef typename std::remove_reference<Make>::type MakeType;
    typedef typename std::remove_reference<Write>::type WriteType;
    return MakeAndWriteRows(
        height, rowBytes, shape,
        [](void* ctx, size_t y0, size_t y1, unsigned char* out) { (*static_cast<MakeType*>(ctx))(y0, y1, out); },
        const_cast<void*>(static_cast<const void*>(&make)),
        [](void* ctx, const unsigned char* p, size_t n) -> bool { return (*static_cast<WriteType*>(ctx))(p, n); },
        const_cast<void*>(static_cast<const void*>(&write)));
}

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_ROW_PIPELINE_H
