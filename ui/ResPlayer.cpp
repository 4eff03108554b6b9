/*
 * Keeps at most one media player window open at a time; g_pResPlayer names it and a static holder
 * owns it, and both change only under ResPlayerLock(). Open first lets go of a player whose window
 * or thread has ended, then reuses the open player or makes and starts a new one on its own
 * thread. It then builds an XML playlist from the settings, classes and items lists and stores it
 * in the player, from which GetPlayerXml hands it out. Close stops the movie, hides the window,
 * drops the player from the global and posts a destroy command, after which the window's thread
 * ends.
 */
#include "ResPlayer.h"

#include <tinyxml.h>

#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "Config.h"
#include "CxLog.h"
#include "Text.h"
#include "UiThreadManager.h"

// Set only by OpenLocked and cleared by ForgetEndedLocked and Close, each under ResPlayerLock();
// readers such as GetOpenPlayerXml hold that lock too.
CResPlayer* g_pResPlayer = nullptr;

namespace {

constexpr const char* kMoviePath = "../graph/resPlayer/resPlayer.swf";
constexpr const char* kDataPath = "../graph/resPlayer/Data.xml";
// Marks a field left out of the settings or of an item; where nothing replaces it, it is written
// into the XML as -1.
constexpr int kNotSet = -1;

// The owner of the open player (g_pResPlayer), under ResPlayerLock().
CSciterWindow::Owned<CResPlayer>& OpenOwner() {
    // Callers move the owner out into a local declared before their lock_guard, so the player is
    // freed only after the lock is released.
    static CSciterWindow::Owned<CResPlayer> owner;
    return owner;
}

// "http:" or "https:" in any case: the movie fetches it itself.
bool IsRemote(const std::wstring& ref) {
    for (const std::wstring_view scheme : {std::wstring_view(L"http:"), std::wstring_view(L"https:")}) {
        // A reference shorter than the scheme cannot match, and skipping it keeps ref[i] in range.
        if (ref.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) {
            const wchar_t c = ref[i];
            same = (c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c) == scheme[i];
        }
        if (same) return true;
    }
    return false;
}

bool FileExists(const std::wstring& path) {
    std::error_code ec;
    // The error_code overload makes a failed check count as absent instead of throwing.
    return std::filesystem::exists(std::filesystem::path(text::ToUtf8(path)), ec);
}

// A local file is taken from the first media folder when it is there, else from the
// second, unchecked. `probe` is the name tested for, where it differs from the name.
std::wstring MediaFile(const std::wstring& ref, const std::wstring& probe) {
    // Empty and remote references are returned unchanged, with no folder prefix.
    if (ref.empty() || IsRemote(ref)) return ref;
    const struConfig& config = g_Config.m_config;
    // Only the first folder is probed: if mediaFolder1 + probe is missing, the result is
    // mediaFolder2 + ref whether or not that file exists.
    return (FileExists(config.mediaFolder1 + probe) ? config.mediaFolder1 : config.mediaFolder2) + ref;
}

// A numbered picture series names its pictures with "###"; the first one is tested.
std::wstring FirstPicture(std::wstring ref) {
    constexpr std::wstring_view kNumber = L"###";
    // Every "###" becomes "1", and the search resumes just after the replaced spot: "pic###.jpg"
    // gives "pic1.jpg".
    for (auto pos = ref.find(kNumber); pos != std::wstring::npos; pos = ref.find(kNumber, pos + 1)) {
        ref.replace(pos, kNumber.size(), L"1");
    }
    return ref;
}

// The page's play types 2 and 3 are the movie's 3 and 2.
std::wstring MoviePlayType(const std::wstring& playType) {
    // Any other value, "1" included, passes through unchanged.
    if (playType == L"2") return L"3";
    if (playType == L"3") return L"2";
    return playType;
}

}  // namespace

std::mutex& ResPlayerLock() {
    static std::mutex lock;
    return lock;
}

CResPlayer::CResPlayer(const char*, const char*) {
    // The window gets its own thread, so Start returns while the page is still loading there.
    m_cs.ownThread = true;
    m_cs.name = L"ResPlayerWin";
    m_cs.page = g_Config.m_config.mediaResourcePage;
    m_cs.style = kStyle;
    m_cs.exStyle = 0;
}

// ---- life ----------------------------------------------------------------------------

bool CResPlayer::Open(const uie::value& settings, const uie::value& classes, const uie::value& items) {
    // Declared before the guard, so it is destroyed after the guard unlocks and an ended player's
    // teardown runs without the lock held.
    Owned<CResPlayer> ended;  // let go after the lock
    std::lock_guard lock(ResPlayerLock());
    CResPlayer* const player = OpenLocked(ended);
    if (player == nullptr) {
        LOGF(LOG_ERROR, L"_OpenResPlayer", L"g_pResPlayer == NULL!!!");
        return false;
    }
    std::string xml;
    // When the build fails (any of the three lists empty), the stored XML is left as it was; the
    // window is shown either way.
    if (player->BuildPlayerXml(settings, classes, items, xml) == 0) player->SetPlayerXml(text::FromAnsi(xml));
    ShowWindow(player->GetHwnd(), SW_SHOW);  // a window not yet made shows once its page is loaded
    return true;
}

std::wstring CResPlayer::GetOpenPlayerXml() {
    std::lock_guard lock(ResPlayerLock());
    return g_pResPlayer != nullptr ? g_pResPlayer->GetPlayerXml() : std::wstring();
}

bool CResPlayer::SetOpenPlayerTitle(const wchar_t* title) {
    std::lock_guard lock(ResPlayerLock());
    if (g_pResPlayer == nullptr) return false;
    g_pResPlayer->SetTitle(title);
    return true;
}

// Lets go of a player that has ended without opening a new one.
void CResPlayer::ForgetEnded() {
    Owned<CResPlayer> ended;  // let go after the lock
    std::lock_guard lock(ResPlayerLock());
    ended = ForgetEndedLocked();
}

CResPlayer* CResPlayer::OpenLocked(Owned<CResPlayer>& ended) {
    // An ended player is dropped first, so a dead window is never reused as the open one.
    ended = ForgetEndedLocked();
    if (g_pResPlayer != nullptr) return g_pResPlayer;
    Owned<CResPlayer> made = Make<CResPlayer>(kMoviePath, kDataPath);
    if (!made) return nullptr;
    made->m_cs.showOnCreate = true;
    // On a failed start, made goes out of scope here and the new player is freed at once.
    if (made->Start() != 0) return nullptr;  // no thread, no window: let go at once
    // The raw pointer is taken before the move; moving the holder does not move the object, so it
    // stays valid.
    g_pResPlayer = made.get();
    OpenOwner() = std::move(made);
    return g_pResPlayer;
}

CSciterWindow::Owned<CResPlayer> CResPlayer::ForgetEndedLocked() {
    const CResPlayer* const player = g_pResPlayer;
    if (player == nullptr) return nullptr;
    // A player whose window is gone can show nothing more: it is no longer the open one.
    const HWND hwnd = player->GetHwnd();
    // A window not made yet (null handle) does not count as gone; then only a thread that has
    // already ended, polled with a zero wait, lets the player go.
    const bool windowGone = hwnd != nullptr && !IsWindow(hwnd);
    if (!windowGone && !g_UiThreads.WaitThread(player->m_cs.hThread, 0)) return nullptr;
    g_pResPlayer = nullptr;
    // The owner moves out to the caller, which frees it after unlocking.
    return std::move(OpenOwner());
}

void CResPlayer::Init() {
    SetRoundRegion(kCornerDiameter);
    m_rootElement = dom::element(GetRootElement());
    if (m_rootElement.is_valid()) {
        m_captionElement = m_rootElement.find_first("#window-caption");
        m_closeElement = m_rootElement.find_first("#window-close");
        m_movieElement = m_rootElement.find_first("#homepage_flash_trend");
    }
    // The elements are bound before the base Init runs.
    CSciterWindow::Init();
    SetTitle(L"健康改善引导播放器");
}

bool CResPlayer::on_event(HELEMENT, HELEMENT target, UINT type, UINT_PTR) {
    // Only a sinking click whose target is exactly the close element closes the player; every
    // other event returns false and goes on.
    if (type != (BUTTON_CLICK | SINKING) || !m_closeElement.is_valid() ||
        target != static_cast<HELEMENT>(m_closeElement)) {
        return false;
    }
    Close();
    return true;
}

void CResPlayer::Close() {
    StopMovie();
    const HWND hwnd = GetHwnd();
    ShowWindow(hwnd, SW_HIDE);
    Owned<CResPlayer> closed;  // let go as this returns: the thread, which holds it, goes on
    {
        std::lock_guard lock(ResPlayerLock());
        // Cleared only while this is still the open player: one already forgotten, or replaced by
        // a newer player, is left alone.
        if (g_pResPlayer == this) {
            g_pResPlayer = nullptr;
            closed = std::move(OpenOwner());
        }
    }
    // Destroyed from the message loop, not inside the engine's dispatch of this click; the
    // thread then ends, and the object with it.
    PostMessageW(hwnd, WM_COMMAND, ID_CMD_DESTROY_WINDOW, 0);
}

void CResPlayer::StopMovie() {
    if (!m_movieElement.is_valid()) return;
    sciter::value result;
    // Called without arguments; the result is not used and a failure is only logged.
    const BOOL called = SciterCallScriptingMethod(m_movieElement, "Stop", nullptr, 0, &result);
    if (!called) LOGF(LOG_ERROR, L"CResPlayer::StopMovie", L"call_method[%s]", L"Stop");
}

// The window is dragged by its caption element.
LRESULT CResPlayer::OnHitTest(int x, int y) { return CaptionHitTest(m_captionElement, x, y); }

// ---- document ----------------------------------------------------------------------------

void CResPlayer::SetPlayerXml(std::wstring xml) {
    // Guarded because Open stores the XML on its caller's thread while other threads read it
    // through GetPlayerXml.
    std::lock_guard lock(m_xmlLock);
    m_playerXml = std::move(xml);
}

std::wstring CResPlayer::GetPlayerXml() const {
    std::lock_guard lock(m_xmlLock);
    return m_playerXml;
}

int CResPlayer::BuildPlayerXml(const uie::value& settings, const uie::value& classes, const uie::value& items,
                               std::string& xmlOut) {
    // Any empty list gives -1 and leaves xmlOut untouched.
    if (ItemCount(settings) == 0 || ItemCount(classes) == 0 || ItemCount(items) == 0) return -1;
    std::lock_guard lock(WriteLock());
    const uie::value setting = Item(settings, 0);
    const int wantedType = FieldInt(setting, L"mediaResourceType", kNotSet);
    const int wantedNo = FieldInt(setting, L"mediaResourceNo", kNotSet);
    TiXmlElement root("quorvix");
    SetAttributes(root, {{"css", Ansi(FieldText(setting, L"css", L"blue")).c_str()},
                         {"playMode", Ansi(FieldText(setting, L"playMode", L"1")).c_str()}});
    // Defaults to class 1 or item 1 only when the setting lacks the field; a wanted type that no
    // class has leaves the root without playResourceClassNo.
    if (wantedType == kNotSet) SetAttributes(root, {{"playResourceClassNo", "1"}});
    if (wantedNo == kNotSet) SetAttributes(root, {{"playResourceItemNo", "1"}});

    // Until its page is loaded the window is still being made and sized on its own
    // thread: its size counts as 0 until then.
    RECT window{};
    // Before the page is loaded, the rectangle stays zero, so a video item without its own size
    // gets 0 by 0.
    if (GetState() == kStateReady) GetWindowRect(GetHwnd(), &window);
    bool classChosen = false;
    bool itemChosen = false;
    for (std::size_t k = 0; k < ItemCount(classes); ++k) {
        const uie::value resourceClass = Item(classes, k);
        const int type = FieldInt(resourceClass, L"mediaResourceType", 1);
        TiXmlElement classElement("resourceClass");
        SetAttributes(classElement, {{"resourceClassNo", FormatInt(type).c_str()}});
        // The root gets the class's 1-based position, not its type: with class types 5, 2, 7 and
        // wanted type 2, playResourceClassNo is "2".
        if (!classChosen && wantedType == type) {
            SetAttributes(root, {{"playResourceClassNo", FormatInt(static_cast<int>(k + 1)).c_str()}});
            classChosen = true;
        }
        SetAttributes(
            classElement,
            {{"resourceClassName", Ansi(FieldText(resourceClass, L"mediaResourceTypeName", L"1")).c_str()},
             {"lastPlayResourceItemNo", FormatInt(FieldInt(resourceClass, L"lastMediaResourceNo", 1)).c_str()}});
        int n = 0;
        for (std::size_t i = 0; i < ItemCount(items); ++i) {
            const uie::value item = Item(items, i);
            // Items go under each class whose mediaResourceType matches their own (default 1); an
            // item that matches no class is left out.
            if (FieldInt(item, L"mediaResourceType", 1) != type) continue;
            ++n;
            const int itemNo = FieldInt(item, L"mediaResourceNo", 1);
            if (!itemChosen && wantedType == type && wantedNo == itemNo) {
                // The item's 1-based position within its class, not its number: with items
                // numbered 10 and 11 and wanted number 11, playResourceItemNo is "2".
                SetAttributes(root, {{"playResourceItemNo", FormatInt(n).c_str()}});
                itemChosen = true;
            }
            classElement.InsertEndChild(
                ItemElement(item, itemNo, window.right - window.left, window.bottom - window.top));
        }
        root.InsertEndChild(classElement);
    }
    xmlOut = Print(root);
    return 0;
}

TiXmlElement CResPlayer::ItemElement(const uie::value& item, int itemNo, int windowWidth, int windowHeight) {
    // The page's play type is turned into the movie's, so "2" here is the page's type 3.
    const std::wstring type = MoviePlayType(FieldText(item, L"playType", L"1"));
    const bool sized = type == L"2";  // a video takes the window's size unless given one
    int width = FieldInt(item, L"mediaResourceWidth", kNotSet);
    int height = FieldInt(item, L"mediaResourceHeight", kNotSet);
    // Only a missing size is replaced: in a 640 by 480 window, a video with no width but a height
    // of 300 gets 640 by 300.
    if (sized && width == kNotSet) width = windowWidth;
    if (sized && height == kNotSet) height = windowHeight;
    const std::wstring file = FieldText(item, L"fileUrl");
    const std::wstring icon = FieldText(item, L"iconUrl");
    const std::wstring pictures = FieldText(item, L"audioImgUrl");

    TiXmlElement element("resourceItem");
    SetAttributes(element, {{"resourceItemNo", FormatInt(itemNo).c_str()},
                            {"resourceItemName", Ansi(FieldText(item, L"mediaResourceName")).c_str()},
                            {"resourceItemType", Ansi(type).c_str()},
                            {"fileUrl", Ansi(MediaFile(file, file)).c_str()},
                            {"imgUrl", Ansi(MediaFile(icon, icon)).c_str()},
                            {"picNum", FormatInt(FieldInt(item, L"audioImgNum", 0)).c_str()},
                            {"picFile", Ansi(MediaFile(pictures, FirstPicture(pictures))).c_str()},
                            {"picDispGap", FormatInt(FieldInt(item, L"audioImgDispGap", kNotSet)).c_str()},
                            {"userRating", FormatInt(FieldInt(item, L"userRating", 0)).c_str()},
                            {"resourceItemWeight", FormatInt(width).c_str()},
                            {"resourceItemHeight", FormatInt(height).c_str()},
                            {"playLong", FormatInt(FieldInt(item, L"playLong", kNotSet)).c_str()},
                            {"startPlayValid", FormatInt(FieldInt(item, L"startPlayValid", kNotSet)).c_str()},
                            {"endPlayValid", FormatInt(FieldInt(item, L"endPlayValid", kNotSet)).c_str()}});
    return element;
}
