// The outcome of a device window's last upload, which the window's page shows. Set on
// the socket thread, read on the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "Hooks.h"

struct struUploadState {
    bool busy = false;
    int retCode = 0;
    std::wstring message;
};

class CDeviceUploadState {
public:
    // A window whose upload waits for several replies answers for them itself: a read that
    // finds the upload past its time runs timeUp once, with the token its Begin was given,
    // on the reader's thread outside the lock; it ends that upload with End.
    void SetTimeUp(std::function<void(std::uint64_t token)> timeUp) {
        std::lock_guard lock(m_lock);
        m_timeUp = std::move(timeUp);
    }

    void Set(const struUploadState& state) {
        std::lock_guard lock(m_lock);
        Store(state);
    }
    // The owner's upload begins: busy, and over once allowanceMs have passed (0: never).
    void Begin(std::wstring message, DWORD allowanceMs, std::uint64_t token = 0) {
        std::lock_guard lock(m_lock);
        Store({true, 0, std::move(message)});
        m_allowanceMs = allowanceMs;
        m_begunAt = GetTickCount();
        m_token = token;
    }
    // The end of an upload or a device read as the page sees it: not busy, with its code
    // and text. Returns result, for callers that end with it.
    int End(int result, int retCode, std::wstring message) {
        std::lock_guard lock(m_lock);
        Store({false, retCode, std::move(message)});
        return result;
    }
    // The end of a device read: as End, unless an upload with its time armed runs, which the
    // page then still sees busy, with the read's code and text, and which keeps its time.
    int EndRead(int result, int retCode, std::wstring message) {
        std::lock_guard lock(m_lock);
        if (m_state.busy && m_allowanceMs != 0) {
            m_state.retCode = retCode;
            m_state.message = std::move(message);
        } else {
            Store({false, retCode, std::move(message)});
        }
        return result;
    }
    struUploadState Get() const {
        std::function<void(std::uint64_t)> timeUp;
        std::uint64_t token = 0;
        {
            std::lock_guard lock(m_lock);
            // Ticks wrap: the time passed is their unsigned difference.
            const bool over = m_state.busy && m_allowanceMs != 0 && GetTickCount() - m_begunAt >= m_allowanceMs;
            if (!over || !m_timeUp) return m_state;
            m_allowanceMs = 0;  // once, however many threads read at the same time
            timeUp = m_timeUp;
            token = m_token;
        }
        timeUp(token);
        std::lock_guard lock(m_lock);
        return m_state;
    }

private:
    void Store(const struUploadState& state) {
        m_state = state;
        m_allowanceMs = 0;
    }

    mutable std::mutex m_lock;
    struUploadState m_state;
    std::function<void(std::uint64_t)> m_timeUp;
    mutable DWORD m_allowanceMs = 0;
    DWORD m_begunAt = 0;
    std::uint64_t m_token = 0;
};
