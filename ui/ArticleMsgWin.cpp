#include "ArticleMsgWin.h"

#include <optional>

#include "CxLog.h"

std::atomic<std::shared_ptr<CArticleMsgWin>> g_pArticleMsgWin;

CArticleMsgWin::CArticleMsgWin(const std::wstring& page) : CNotificationWin(L"ArticleMsgWin", page) {
    m_cs.ownThread = true;
}

bool CArticleMsgWin::Deliver(const std::wstring& page, const sciter::value& article) {
    // One window made at a time; a second try covers a window that was just ending.
    static std::mutex opening;
    std::lock_guard lock(opening);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<CArticleMsgWin> window = g_pArticleMsgWin.load();
        if (!window) window = Open(page);
        if (!window) return false;
        if (window->AddArticle(article)) return true;
    }
    return false;
}

std::shared_ptr<CArticleMsgWin> CArticleMsgWin::Open(const std::wstring& page) {
    std::shared_ptr<CArticleMsgWin> window = Make<CArticleMsgWin>(page);
    if (!window) {
        LOGF(LOG_ERROR, L"CArticleMsgWin::Open", L"g_pArticleMsgWin == NULL!!!");
        return nullptr;
    }
    if (window->Start() != 0) return nullptr;
    // A window whose page failed ends its thread instead of becoming ready; one let go
    // unready ends with its thread, which holds it.
    window->WaitUntilMade();
    if (window->GetState() != kStateReady) {
        LOGF(LOG_ERROR, L"CArticleMsgWin::Open", L"ArticleMsgWin[%s] not ready", page.c_str());
        return nullptr;
    }
    g_pArticleMsgWin.store(window);
    return window;
}

bool CArticleMsgWin::AddArticle(const sciter::value& article, int) {
    bool first = false;
    {
        std::lock_guard lock(m_lock);
        if (m_bEnding) return false;
        m_articles.push_back(article);
        first = m_articles.size() == 1;
    }
    if (first) PostShowCommand(ID_CMD_MESSAGEWIN_SHOW);
    return true;
}

void CArticleMsgWin::ShowNextArticle() {
    // Held to the end: the global's may be the last hold but for its thread's.
    std::shared_ptr<CArticleMsgWin> self = weak_from_this().lock();
    bool ending = false;
    {
        std::lock_guard lock(m_lock);
        if (m_bEnding) return;
        if (!m_articles.empty()) m_articles.pop_front();
        if (m_articles.empty()) {
            // Leaves the global while no article can come in, so no deliverer finds it ending.
            m_bEnding = ending = true;
            std::shared_ptr<CArticleMsgWin> expected = self;
            if (self) g_pArticleMsgWin.compare_exchange_strong(expected, nullptr);
        }
    }
    // Posted, never done here: the engine's click or a page's close call is still running.
    if (!ending) {
        PostCommand(ID_CMD_MESSAGEWIN_SHOW);
        return;
    }
    ShowWindow(GetHwnd(), SW_HIDE);
    PostCommand(ID_CMD_DESTROY_WINDOW);
}

LRESULT CArticleMsgWin::OnCommand(UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled) {
    if (msg == WM_COMMAND && LOWORD(wParam) == ID_CMD_MESSAGEWIN_SHOW) {
        ShowStep();
        return 0;
    }
    // Command 18 destroys the window, whose procedure then ends the thread's loop.
    return CSciterWindow::OnCommand(msg, wParam, lParam, handled);
}

void CArticleMsgWin::ShowStep() {
    std::optional<sciter::value> front;
    {
        std::lock_guard lock(m_lock);
        if (!m_articles.empty()) front = m_articles.front();
    }
    if (!front) {
        ShowWindow(GetHwnd(), SW_HIDE);
        return;
    }
    CallItemFunction(*front, L"BandArticleSyncMessage");
    ShowUnlessFullScreen();
}
