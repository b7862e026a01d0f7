// Named temporary files removed on SIGINT, SIGTERM and SIGHUP (see
// ImageFileCleanup.h).
//
// The table is a list of blocks of slots that only grows. A slot is taken
// by a compare-and-swap from free to writing, filled, then published as
// held; the handler reads only held slots, with lock-free atomics, and calls
// only getpid, unlink, sigaction and raise.
#include "io/ImageFileCleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include <signal.h>
#include <unistd.h>

namespace imagelib_detail {

struct TemporarySlot {
    std::atomic<int> state;     // kFree, kWriting or kHeld
    pid_t pid;                  // the process that made the file (a forked child does not remove it)
    char path[PATH_MAX];
};

namespace {

enum : int { kFree = 0, kWriting = 1, kHeld = 2 };
const int kSlotsPerBlock = 16;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kSignalCount = sizeof kSignals / sizeof kSignals[0];

static_assert(ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2,
              "the signal handler reads the table through lock-free atomics only");

struct Block {
    TemporarySlot slots[kSlotsPerBlock];
    std::atomic<Block*> next;
};

Block s_first;                                  // static storage: all slots free
struct sigaction s_previous[kSignalCount];      // written before the handlers are installed
std::atomic<bool> s_bInstalled{false};
std::mutex s_installMutex;

void RemoveHeld() {
    const pid_t self = ::getpid();
    for (Block* b = &s_first; b != nullptr; b = b->next.load(std::memory_order_acquire)) {
        for (TemporarySlot& slot : b->slots) {
            if (slot.state.load(std::memory_order_acquire) == kHeld && slot.pid == self) ::unlink(slot.path);
        }
    }
}

void OnSignal(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    RemoveHeld();
    int i = 0;
    while (i < kSignalCount && kSignals[i] != sig) ++i;
    if (i < kSignalCount) {
        const struct sigaction& previous = s_previous[i];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(sig, info, context);
        } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
                   previous.sa_handler != SIG_IGN) {
            previous.sa_handler(sig);
        } else {
            // The default action: put it back and raise the signal again. It
            // is blocked while this handler runs and ends the process as soon
            // as the handler returns.
            struct sigaction byDefault;
            std::memset(&byDefault, 0, sizeof byDefault);
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            ::sigaction(sig, &byDefault, nullptr);
            ::raise(sig);
        }
    }
    errno = saved;
}

// Once per process, at the first named temporary file. A signal the process
// ignores is left alone: it ends nothing.
void InstallHandlers() {
    if (s_bInstalled.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(s_installMutex);
    if (s_bInstalled.load(std::memory_order_relaxed)) return;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction previous;
        if (::sigaction(kSignals[i], nullptr, &previous) != 0) continue;
        s_previous[i] = previous;
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_sigaction = OnSignal;
        act.sa_mask = previous.sa_mask;
        act.sa_flags = SA_SIGINFO | SA_RESTART | (previous.sa_flags & SA_ONSTACK);
        ::sigaction(kSignals[i], &act, nullptr);
    }
    s_bInstalled.store(true, std::memory_order_release);
}

// A free slot, marked writing; null when no memory is left for a block.
TemporarySlot* Claim() {
    Block* b = &s_first;
    for (;;) {
        for (TemporarySlot& slot : b->slots) {
            int expected = kFree;
            if (slot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) return &slot;
        }
        Block* next = b->next.load(std::memory_order_acquire);
        if (next == nullptr) {
            Block* fresh = new (std::nothrow) Block();
            if (fresh == nullptr) return nullptr;
            if (b->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) {
                next = fresh;
            } else {
                delete fresh;       // another thread linked one first: next is that one
            }
        }
        b = next;
    }
}

}  // namespace

bool TemporaryName::Hold(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    InstallHandlers();
    if (m_pSlot == nullptr) {
        m_pSlot = Claim();
        if (m_pSlot == nullptr) {
            errno = ENOMEM;
            return false;
        }
    } else {
        m_pSlot->state.store(kWriting, std::memory_order_release);
    }
    std::memcpy(m_pSlot->path, path.c_str(), path.size() + 1);
    m_pSlot->pid = ::getpid();
    m_pSlot->state.store(kHeld, std::memory_order_release);
    return true;
}

void TemporaryName::Release() {
    if (m_pSlot == nullptr) return;
    m_pSlot->state.store(kFree, std::memory_order_release);
    m_pSlot = nullptr;
}

}  // namespace imagelib_detail
