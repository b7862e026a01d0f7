// Private: the library's size thresholds, each with its reason. None changes
// a result: they choose how work is split, buffered and stored.
#ifndef IMAGELIB_IMAGE_TUNING_H
#define IMAGELIB_IMAGE_TUNING_H

#include <cstddef>

namespace imagelib_detail {

constexpr size_t kKiB = size_t(1) << 10;
constexpr size_t kMiB = size_t(1) << 20;

// ---------------------------------------------------------------------------
// Work split over the worker pool
// ---------------------------------------------------------------------------

// Smallest range handed to another thread (SetMinTaskBytes changes it).
// Measured with Smooth (about 0.25 ns per byte): ranges of 128 KiB made
// images under 1 MiB slower on all threads than on one, ranges of 512 KiB
// did not, and images from 3 MiB up gain either way (bench/parallel_bench).
constexpr size_t kMinTaskBytes = 512 * kKiB;

// Parts of a parallel positioned read: large enough for one system call to
// stream, small enough for the pool to share a few megabytes.
constexpr size_t kReadPartBytes = 1 * kMiB;

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// Blocks from this size on are advised for transparent huge pages (one
// fault per 2 MiB instead of per 4 KiB); smaller ones gain nothing.
constexpr size_t kHugePageBytes = 2 * kMiB;

// Per-thread scratch buffers (row buffers of the codec, the texture export,
// the labelling) are kept between calls so that row loops do not allocate;
// one that grew past this is released after the call that needed it, so
// one huge image leaves no huge buffer behind in every pool thread. Rows of
// normal images (up to some 350000 RGB pixels) fit and keep their buffer.
constexpr size_t kScratchKeptBytes = 1 * kMiB;

// Component rows unpacked per step of a row operation: the chunk and the
// rows it came from stay in the second-level cache.
constexpr size_t kComponentChunkBytes = 64 * kKiB;

// Outputs from these sizes on bypass the cache (non-temporal stores where
// the processor has them): they would not stay cached anyway, and skipping
// the read-for-ownership saves a third of the memory traffic.
constexpr size_t kSwizzleStreamBytes = 16 * kMiB;     // texture export swizzle
constexpr size_t kStreamingFillBytes = 24 * kMiB;     // Clear's pattern fill
constexpr size_t kBlobStreamMapBytes = 16 * kMiB;     // the label map's rows

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Ordered row writes (SavePPF): each thread makes groups of about 128 KiB
// (cache-sized), written in blocks of about 1 MiB (few system calls), in a
// ring of at most 8 blocks and 16 MiB (threads run ahead of the writer
// without holding the whole file).
constexpr size_t kRowGroupBytes = 128 * kKiB;
constexpr size_t kRowBlockBytes = 1 * kMiB;
constexpr size_t kRowRingBytes = 16 * kMiB;
constexpr size_t kMaxRowBlocks = 8;

// Rows of SaveBMP's file built before they are written: enough for the
// worker pool to share, few enough to stay in the cache; on one thread a
// cache-sized batch.
constexpr size_t kBmpBatchBytes = 4 * kMiB;
constexpr size_t kBmpOneThreadBatchBytes = 128 * kKiB;

// Durable saves: bytes written before the disk is asked to start on them,
// so that the final flush waits only for the last of them.
constexpr size_t kWritebackBytes = 4 * kMiB;

// ---------------------------------------------------------------------------
// Blob labelling
// ---------------------------------------------------------------------------

// Strips of fewer rows than this cost more than they save; several strips a
// thread even out threads that start late or run slower.
constexpr unsigned kMinStripRows = 8;
constexpr size_t kStripsPerThread = 4;

// Labelling arrays from this size on are backed by huge pages: the label map
// and the buffers of large strips. Smaller ones keep small pages, so that the
// part of a last huge page a strip does not use is not wasted once per strip.
constexpr size_t kHugeArrayBytes = 32 * kMiB;

// Rows of a fresh label map (it reads as zero) with at most one run per this
// many pixels get only their runs written; denser ones are made in a buffer
// and streamed. A new group's analysis of 4096 x 4096 on one thread, every
// row written run by run: large discs (a few runs a row) 32 ms -> 26 ms,
// noise (a run per 4 pixels) 162 ms -> 197 ms.
constexpr size_t kBlobSparseRowPixels = 64;

// Strips' arrays that wrote this much (small pages, some 0.8 us each to
// free) are given back to the system by the pool's threads before they are
// unmapped: noise at 4096 x 4096 on 15 threads (33 MiB written) took 6 ms
// to unmap on one thread, 2 ms over the pool. Less is not worth waking the
// pool for, and a large mapping barely written (large shapes) was slower
// to release over the pool than to unmap.
constexpr size_t kBlobParallelFreeBytes = 8 * kMiB;

// Region sums beyond this are given back in steps while the regions are
// visited, so that the peak holds them and the map only once.
constexpr size_t kBlobReleaseSumsBytes = 64 * kMiB;
constexpr size_t kBlobReleaseStepBytes = 2 * kMiB;

// A group that made more labels than this hands the labelling buffers back
// after the analysis rather than keeping them for its next one.
constexpr size_t kBlobTrimLabels = size_t(8) << 20;

// Streamed labelling (CStreamLabels): rows of a call are turned into runs
// over the pool in steps of at most this many pixels, whose runs are held
// until the calling thread has joined them (16 bytes a run: 16 MiB for
// noise, 32 MiB at most). Both passes of 16384 x 16384 in bands of 256
// rows on 15 threads: steps of 256 Ki pixels took 1.5 to 1.7 times as long
// as steps of 4 Mi (a fork and join per step), 1 Mi pixels 1.1 to 1.2.
constexpr size_t kStreamLabelStepPixels = size_t(4) << 20;

// What reading a pixel into runs costs, in bytes of work (kMinTaskBytes):
// ranges of at least 128 Ki pixels, and steps under 256 Ki pixels read on
// the calling thread. Calls over 8192-wide noise and dots, all threads
// against one: ranges of 32 Ki to 256 Ki pixels gained alike in steps of
// 2 Mi pixels (8 Ki: nothing); steps of 64 Ki pixels were 30 to 45 %
// slower, 128 Ki 6 to 20 % slower, 256 Ki 8 to 25 % faster.
constexpr size_t kStreamLabelPixelBytes = 4;

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_TUNING_H
