// Rows made over the pool and written in order: every row made once, the
// blocks written whole and in order whatever the threads and the ring, and
// a failed write or a throwing make ending the run without a hang.
#include "platform/ImageRowPipeline.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using imagelib_detail::MakeAndWriteRows;
using imagelib_detail::RowPipelineShape;

namespace {

const size_t kRowBytes = 5;

unsigned char RowByte(size_t y, size_t i) { return static_cast<unsigned char>(y * 31 + i * 7 + (y >> 8)); }

// Makes rows of RowByte, now and then yielding so that threads overtake one
// another, and counts how often each row is made.
struct Rows {
    explicit Rows(size_t height) : made(height) {}
    void Make(size_t y0, size_t y1, unsigned char* out) {
        for (size_t y = y0; y < y1; ++y) {
            if ((y * 2654435761u) % 7 == 0) std::this_thread::yield();
            for (size_t i = 0; i < kRowBytes; ++i) *out++ = RowByte(y, i);
            made[y].fetch_add(1);
        }
    }
    std::vector<std::atomic<int>> made;
};

std::vector<unsigned char> Expected(size_t height) {
    std::vector<unsigned char> bytes;
    for (size_t y = 0; y < height; ++y)
        for (size_t i = 0; i < kRowBytes; ++i) bytes.push_back(RowByte(y, i));
    return bytes;
}

// Groups of one row and of several, blocks of one group and of several
// (the last block and group cut short by some heights), a ring of one
// block, of two and of more blocks than the rows need.
const RowPipelineShape kShapes[] = {{1, 1, 1}, {1, 1, 2}, {1, 3, 2}, {2, 2, 3}, {3, 1, 8}, {4, 5, 2}, {1, 2, 64}};
const size_t kHeights[] = {1, 2, 5, 12, 97, 1000};

TEST(RowPipeline, EveryRowIsMadeOnceAndWrittenInWholeBlocksInOrder) {
    for (unsigned threads : {1u, 2u, 3u, 7u, 0u}) {
        ScopedThreadCount count(threads);
        for (const RowPipelineShape& shape : kShapes) {
            for (size_t height : kHeights) {
                SCOPED_TRACE(testing::Message() << "threads " << threads << ", group " << shape.rowsPerGroup
                                                << ", block " << shape.groupsPerBlock << ", ring " << shape.blocks
                                                << ", height " << height);
                Rows rows(height);
                std::vector<unsigned char> out;
                std::vector<size_t> writes;
                const bool bOk = MakeAndWriteRows(
                    height, kRowBytes, shape, [&](size_t y0, size_t y1, unsigned char* p) { rows.Make(y0, y1, p); },
                    [&](const unsigned char* p, size_t n) {
                        out.insert(out.end(), p, p + n);
                        writes.push_back(n);
                        return true;
                    });
                ASSERT_TRUE(bOk);
                ASSERT_EQ(out, Expected(height));
                for (size_t y = 0; y < height; ++y) ASSERT_EQ(rows.made[y].load(), 1) << "row " << y;
                const size_t blockRows = shape.rowsPerGroup * shape.groupsPerBlock;
                ASSERT_EQ(writes.size(), (height + blockRows - 1) / blockRows);
                for (size_t k = 0; k < writes.size(); ++k) {
                    const size_t rowsIn = std::min(blockRows, height - k * blockRows);
                    ASSERT_EQ(writes[k], rowsIn * kRowBytes) << "write " << k;
                }
            }
        }
    }
}

TEST(RowPipeline, FailedWriteEndsTheRunWithNoLaterWrite) {
    for (unsigned threads : {1u, 3u, 0u}) {
        ScopedThreadCount count(threads);
        for (const RowPipelineShape& shape : {RowPipelineShape{1, 1, 1}, RowPipelineShape{1, 2, 3},
                                              RowPipelineShape{2, 1, 8}}) {
            for (size_t failing : {0u, 1u, 4u}) {
                SCOPED_TRACE(testing::Message() << "threads " << threads << ", ring " << shape.blocks
                                                << ", failing write " << failing);
                Rows rows(200);
                std::atomic<size_t> calls{0};
                const bool bOk = MakeAndWriteRows(
                    200, kRowBytes, shape, [&](size_t y0, size_t y1, unsigned char* p) { rows.Make(y0, y1, p); },
                    [&](const unsigned char*, size_t) { return calls.fetch_add(1) != failing; });
                EXPECT_FALSE(bOk);
                EXPECT_EQ(calls.load(), failing + 1);
            }
        }
    }
}

TEST(RowPipeline, ThrowingMakeReachesTheCallerAndItsBlockIsNotWritten) {
    // Rows from 50 on throw; blocks of two rows: 25 blocks at most are
    // written, whatever the order the threads reach them in.
    for (unsigned threads : {1u, 3u, 0u}) {
        ScopedThreadCount count(threads);
        for (size_t ring : {1u, 2u, 8u}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", ring " << ring);
            std::vector<unsigned char> out;
            try {
                MakeAndWriteRows(
                    200, kRowBytes, RowPipelineShape{1, 2, ring},
                    [&](size_t y0, size_t, unsigned char* p) {
                        if (y0 >= 50) throw "row";
                        for (size_t i = 0; i < kRowBytes; ++i) p[i] = RowByte(y0, i);
                    },
                    [&](const unsigned char* p, size_t n) {
                        out.insert(out.end(), p, p + n);
                        return true;
                    });
                ADD_FAILURE() << "no exception";
            } catch (const char* message) {
                EXPECT_STREQ(message, "row");
            }
            ASSERT_LE(out.size(), 50 * kRowBytes);
            std::vector<unsigned char> expected = Expected(50);
            expected.resize(out.size());
            EXPECT_EQ(out, expected);
        }
    }
}

}  // namespace
