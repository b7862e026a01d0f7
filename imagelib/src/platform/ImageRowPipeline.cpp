// Rows made in parallel and written in order (see ImageRowPipeline.h).
#include "platform/ImageRowPipeline.h"

#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"
#include "platform/ImageTuning.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace imagelib_detail {

namespace {

const size_t kGroupBytes = kRowGroupBytes;
const size_t kBlockBytes = kRowBlockBytes;
const size_t kRingBytes = kRowRingBytes;
const size_t kMaxBlocks = kMaxRowBlocks;

class Pipeline {
public:
    Pipeline(size_t height, size_t rowBytes, const RowPipelineShape& shape, size_t nSlots)
        : m_height(height),
          m_rowBytes(rowBytes),
          m_rowsPerGroup(shape.rowsPerGroup),
          m_groupsPerBlock(shape.groupsPerBlock),
          m_rowsPerBlock(shape.rowsPerGroup * shape.groupsPerBlock),
          m_groups((height + shape.rowsPerGroup - 1) / shape.rowsPerGroup),
          m_blocks((height + m_rowsPerBlock - 1) / m_rowsPerBlock),
          m_slots(nSlots),
          m_ring(new unsigned char[nSlots * m_rowsPerBlock * rowBytes]),
          m_slotFreed(new std::condition_variable[nSlots]),
          m_groupsDone(nSlots, 0) {}

    // One thread's share: groups claimed in order until none is left or the
    // run failed.
    void Run(MakeRowsFunction make, void* makeCtx, WriteRowsFunction write, void* writeCtx);

    // After every Run has returned: whether every block was written.
    bool Written() const { return !m_failed && m_written == m_blocks; }

private:
    size_t GroupsIn(size_t block) const { return std::min(m_groupsPerBlock, m_groups - block * m_groupsPerBlock); }
    size_t RowsIn(size_t block) const { return std::min(m_rowsPerBlock, m_height - block * m_rowsPerBlock); }
    unsigned char* Slot(size_t block) const { return m_ring.get() + (block % m_slots) * m_rowsPerBlock * m_rowBytes; }
    void Fail();

    const size_t m_height, m_rowBytes, m_rowsPerGroup, m_groupsPerBlock, m_rowsPerBlock;
    const size_t m_groups, m_blocks, m_slots;
    const std::unique_ptr<unsigned char[]> m_ring;
    std::atomic<size_t> m_nextGroup{0};

    std::mutex m_mutex;
    // Per slot: its block was written (the slot is free for the block that
    // many blocks later), or the run failed. Those who wait for a slot all
    // wait for the same block: groups are claimed in order.
    const std::unique_ptr<std::condition_variable[]> m_slotFreed;
    // Guarded by m_mutex:
    size_t m_written = 0;                   // blocks written
    std::vector<size_t> m_groupsDone;       // per slot: groups of its block made
    bool m_writing = false;                 // a thread is writing blocks
    bool m_failed = false;
};

void Pipeline::Fail() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed = true;
    }
    for (size_t i = 0; i < m_slots; ++i) m_slotFreed[i].notify_all();
}

void Pipeline::Run(MakeRowsFunction make, void* makeCtx, WriteRowsFunction write, void* writeCtx) {
    for (;;) {
        const size_t group = m_nextGroup.fetch_add(1, std::memory_order_relaxed);
        if (group >= m_groups) return;
        const size_t block = group / m_groupsPerBlock;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Every group before this one is claimed, so the oldest unwritten
        // block is being made or written: the wait ends.
        m_slotFreed[block % m_slots].wait(lock, [&] { return m_failed || block < m_written + m_slots; });
        if (m_failed) return;
        lock.unlock();

        const size_t y0 = group * m_rowsPerGroup;
        const size_t y1 = std::min(m_height, y0 + m_rowsPerGroup);
        try {
            make(makeCtx, y0, y1, Slot(block) + (y0 - block * m_rowsPerBlock) * m_rowBytes);
        } catch (...) {
            Fail();
            throw;
        }

        lock.lock();
        ++m_groupsDone[block % m_slots];
        if (m_writing) continue;            // the writer sees this group before it stops
        m_writing = true;
        while (!m_failed && m_written < m_blocks && m_groupsDone[m_written % m_slots] == GroupsIn(m_written)) {
            const size_t next = m_written;
            lock.unlock();
            const bool bOk = write(writeCtx, Slot(next), RowsIn(next) * m_rowBytes);
            lock.lock();
            m_groupsDone[next % m_slots] = 0;
            ++m_written;
            if (!bOk) {
                lock.unlock();
                Fail();
                return;
            }
            m_slotFreed[next % m_slots].notify_all();
        }
        m_writing = false;
    }
}

}  // namespace

RowPipelineShape DefaultRowPipelineShape(size_t height, size_t rowBytes, size_t maxRowsPerGroup) {
    RowPipelineShape shape;
    rowBytes = std::max<size_t>(1, rowBytes);
    shape.rowsPerGroup = std::max<size_t>(1, std::min(maxRowsPerGroup, kGroupBytes / rowBytes));
    const size_t groupBytes = shape.rowsPerGroup * rowBytes;
    shape.groupsPerBlock = std::max<size_t>(1, kBlockBytes / groupBytes);
    const size_t blockRows = shape.rowsPerGroup * shape.groupsPerBlock;
    const size_t blocks = (height + blockRows - 1) / blockRows;
    shape.blocks = PlannedRanges(PoolThreadCount(), 1) == 1
                       ? 1
                       : std::max<size_t>(1, std::min({kMaxBlocks, kRingBytes / (blockRows * rowBytes), blocks}));
    return shape;
}

bool MakeAndWriteRows(size_t height, size_t rowBytes, const RowPipelineShape& shape, MakeRowsFunction make,
                      void* makeCtx, WriteRowsFunction write, void* writeCtx) {
    IMG_REQUIRE(shape.rowsPerGroup > 0 && shape.groupsPerBlock > 0 && shape.blocks > 0);
    if (height == 0 || rowBytes == 0) return true;
    Pipeline pipeline(height, rowBytes, shape, shape.blocks);
    // One share per thread; a thread that joins late finds no group left.
    ParallelFor(PoolThreadCount(), 1, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) pipeline.Run(make, makeCtx, write, writeCtx);
    });
    return pipeline.Written();
}

}  // namespace imagelib_detail
