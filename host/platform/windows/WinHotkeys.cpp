/*
 * Turns accelerator text into RegisterHotKey's modifier flags and virtual key, and keeps
 * system-wide hotkeys on a hidden message-only window run by a thread of its own. Each public call
 * packs its text into a Request and hands it to that thread with SendMessageW, which waits until
 * the window procedure has filled in the answer, so the registration table is touched only on that
 * thread. WM_HOTKEY reports presses, and releases are found by polling the key with a timer while
 * any combination is down. The constructor waits until the window exists or has failed, and the
 * destructor sends Quit and joins the thread.
 */
#include "host/platform/windows/WinHotkeys.h"

#include "host/platform/Accelerator.h"

#include <windows.h>

#include <future>
#include <map>
#include <thread>
#include <vector>

namespace dorvik {
namespace {

// Ids an application may give RegisterHotKey.
constexpr int firstId = 1;
constexpr int lastId = 0xBFFF;
// The only timer the window sets; a WM_TIMER with any other id goes on to DefWindowProcW.
constexpr UINT_PTR releaseTimer = 1;

// Maps the key part of a parsed accelerator to a virtual-key code, or nothing for a key this table
// and these ranges don't cover.
std::optional<unsigned> virtualKeyOf(const std::string& key)
{
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
        return static_cast<unsigned>(key[0]); // VK_A… and VK_0… are the characters themselves
    if (key.size() >= 2 && key[0] == 'F') {
        // VK_F1 to VK_F24 are consecutive codes, so "F5" gives VK_F1 + 5 - 1, which is VK_F5.
        const int number = std::stoi(key.substr(1)); // "F1"–"F24", as the parser guarantees
        return static_cast<unsigned>(VK_F1 + number - 1);
    }
    // Built once on the first call; the lookup is case-sensitive, so "pageup" finds nothing while
    // "PageUp" finds VK_PRIOR.
    static const std::map<std::string, unsigned, std::less<>> named {
        { "Space", VK_SPACE },
        { "Enter", VK_RETURN },
        { "Tab", VK_TAB },
        { "Backspace", VK_BACK },
        { "Delete", VK_DELETE },
        { "Escape", VK_ESCAPE },
        { "Up", VK_UP },
        { "Down", VK_DOWN },
        { "Left", VK_LEFT },
        { "Right", VK_RIGHT },
        { "Home", VK_HOME },
        { "End", VK_END },
        { "PageUp", VK_PRIOR },
        { "PageDown", VK_NEXT },
    };
    const auto it = named.find(key);
    if (it == named.end())
        return std::nullopt;
    return it->second;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

// Fails with the shared parser's own message, or with "no key code" for a parsed key the map
// lacks; for example, Control and Shift with key "F5" gives MOD_CONTROL | MOD_SHIFT and VK_F5.
WinHotkeyParse parseWinHotkey(std::string_view accelerator)
{
    AcceleratorParse parsed = parseAccelerator(accelerator);
    if (!parsed.accelerator)
        return { std::nullopt, std::move(parsed.error) };
    const Accelerator& a = *parsed.accelerator;
    const std::optional<unsigned> key = virtualKeyOf(a.key);
    if (!key)
        return { std::nullopt,
            "Invalid accelerator " + quoted(std::string(accelerator)) + ": no key code for " + a.key };
    WinHotkey hotkey;
    hotkey.virtualKey = *key;
    if (a.modifiers & Accelerator::Control)
        hotkey.modifiers |= MOD_CONTROL;
    if (a.modifiers & Accelerator::Alt)
        hotkey.modifiers |= MOD_ALT;
    if (a.modifiers & Accelerator::Shift)
        hotkey.modifiers |= MOD_SHIFT;
    if (a.modifiers & Accelerator::Super)
        hotkey.modifiers |= MOD_WIN;
    // The registration table is keyed by this, so two spellings of one combination count as the
    // same hotkey.
    hotkey.canonical = a.canonical();
    return { std::move(hotkey), {} };
}

// Apart from the constructor, the destructor and the three public calls, every member runs on the
// window's own thread.
class WinHotkeys::Window {
public:
    explicit Window(Listener listener)
        : m_listener(std::move(listener))
    {
        std::future<void> created = m_created.get_future();
        m_thread = std::thread([this] { run(); });
        // Blocks until run() has created the window or recorded why not, so m_hwnd and
        // m_unavailable are settled before any call reads them.
        created.wait();
    }

    // When no window was made, run() has already returned and only the join is left; otherwise
    // SendMessageW waits until quit() has run on the window thread.
    ~Window()
    {
        if (m_hwnd)
            SendMessageW(m_hwnd, Quit, 0, 0);
        m_thread.join();
    }

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::optional<std::string> registerHotkey(const std::string& text)
    {
        // The Request lives on the caller's stack and its address travels as LPARAM; that holds
        // because SendMessageW returns only after the window thread is done with it. From the
        // listener, on the window thread itself, SendMessageW calls the procedure directly.
        Request request { text };
        call(Register, request);
        return request.error;
    }

    void unregisterHotkey(const std::string& text)
    {
        Request request { text };
        call(Unregister, request);
    }

    bool isRegistered(const std::string& text)
    {
        Request request { text };
        call(Query, request);
        return request.registered;
    }

private:
    // Calls handed to the window's thread with SendMessageW, which waits for them.
    enum Call : UINT { Register = WM_APP + 1, Unregister, Query, Quit };

    // In and out record of one call: the text goes in, an error or the registered answer comes
    // back.
    struct Request {
        std::string text;
        std::optional<std::string> error;
        bool registered = false;
    };

    // The text is kept as the caller wrote it so the listener gets that spelling back; down is set
    // by WM_HOTKEY and cleared when polling sees the key up.
    struct Registration {
        std::string text; // as registered
        int id = 0;
        unsigned virtualKey = 0;
        bool down = false;
    };

    // Without a window every call ends here: registering returns the reason, unregistering does
    // nothing, and a query answers false.
    void call(Call what, Request& request)
    {
        if (!m_hwnd) {
            request.error = "Global shortcuts are unavailable: " + m_unavailable;
            return;
        }
        SendMessageW(m_hwnd, what, 0, reinterpret_cast<LPARAM>(&request));
    }

    // The window class is registered once per process through the static local, and this object
    // travels as the creation parameter so the procedure can find it.
    void run()
    {
        static constexpr wchar_t className[] = L"DorvikHotkeys";
        static const bool classRegistered = [] {
            WNDCLASSEXW wc {};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = &Window::procedure;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = className;
            return RegisterClassExW(&wc) != 0;
        }();
        if (classRegistered)
            m_hwnd = CreateWindowExW(
                0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
        if (!m_hwnd)
            m_unavailable = "no message window (Windows error code " + std::to_string(GetLastError()) + ")";
        // Signalled only after m_hwnd and m_unavailable are written, so the waiting constructor
        // sees both.
        m_created.set_value();
        if (!m_hwnd)
            return;
        MSG message;
        // GetMessageW gives 0 after quit()'s PostQuitMessage and -1 on error; either ends the loop
        // and lets the thread finish.
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // WM_NCCREATE carries the creation parameter; storing it in GWLP_USERDATA lets every later
        // message find the object, and messages arriving before it fall through to the default
        // procedure.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self)
            return DefWindowProcW(hwnd, message, wParam, lParam);
        switch (message) {
        case Register:
        case Unregister:
        case Query:
            // lParam is the address of the Request handed over by call().
            self->perform(static_cast<Call>(message), *reinterpret_cast<Request*>(lParam));
            return 0;
        case Quit:
            self->quit();
            return 0;
        case WM_HOTKEY:
            // wParam is the id this window gave RegisterHotKey.
            self->onHotkey(static_cast<int>(wParam));
            return 0;
        case WM_TIMER:
            if (wParam == releaseTimer) {
                self->onReleaseTimer();
                return 0;
            }
            break;
        default:
            break;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    void perform(Call what, Request& request)
    {
        // Parsed again here, so malformed text is refused on the window thread; unregistering an
        // absent combination is a no-op, registering a present one is an error.
        const WinHotkeyParse parsed = parseWinHotkey(request.text);
        if (!parsed.hotkey) {
            request.error = parsed.error;
            return;
        }
        const WinHotkey& hotkey = *parsed.hotkey;
        const auto it = m_registrations.find(hotkey.canonical);
        if (what == Query) {
            request.registered = it != m_registrations.end();
        } else if (what == Unregister) {
            if (it != m_registrations.end()) {
                UnregisterHotKey(m_hwnd, it->second.id);
                m_registrations.erase(it);
            }
        } else if (it != m_registrations.end()) {
            request.error = "Global shortcut " + quoted(request.text) + " is already registered";
        } else if (const int id = freeId(); id == 0) {
            request.error = "Couldn't register global shortcut " + quoted(request.text) + ": too many shortcuts";
        } else if (!RegisterHotKey(m_hwnd, id, hotkey.modifiers | MOD_NOREPEAT, hotkey.virtualKey)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
                request.error = "Couldn't register global shortcut " + quoted(request.text)
                    + ": another application has already taken this key combination";
            else
                request.error = "Couldn't register global shortcut " + quoted(request.text) + ": Windows error code "
                    + std::to_string(code);
        } else {
            // Recorded only after RegisterHotKey succeeded, so the table holds just what Windows
            // granted.
            m_registrations.emplace(hotkey.canonical, Registration { request.text, id, hotkey.virtualKey, false });
        }
    }

    // Returns the lowest id the table doesn't use, rebuilding a flag per possible id on each call;
    // for example, with ids 1 and 3 taken it returns 2.
    int freeId() const
    {
        std::vector<bool> used(lastId + 1, false);
        for (const auto& [combination, registration] : m_registrations)
            used[static_cast<size_t>(registration.id)] = true;
        for (int id = firstId; id <= lastId; ++id) {
            if (!used[static_cast<size_t>(id)])
                return id;
        }
        return 0;
    }

    // Runs for the destructor's Quit: every hotkey is given back before the window goes.
    void quit()
    {
        for (const auto& [combination, registration] : m_registrations)
            UnregisterHotKey(m_hwnd, registration.id);
        m_registrations.clear();
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        // Ends the message loop in run(), which lets the destructor's join return.
        PostQuitMessage(0);
    }

    void onHotkey(int id)
    {
        // An id not in the table, such as one unregistered while its WM_HOTKEY was still queued,
        // is ignored.
        for (auto& [combination, registration] : m_registrations) {
            if (registration.id != id)
                continue;
            // Where the repeat of a held key isn't suppressed, it is still the one press.
            if (registration.down)
                return;
            registration.down = true;
            // One timer serves all pressed combinations; it starts on the first press and runs
            // while any stays down.
            if (!m_polling)
                m_polling = SetTimer(m_hwnd, releaseTimer, releasePollMs, nullptr) != 0;
            // The listener may change the table, so nothing of it is touched after this.
            const std::string text = registration.text;
            m_listener(text, KeyState::Pressed);
            return;
        }
    }

    // WM_HOTKEY says when a combination goes down but nothing when its key comes up, so the key's state
    // is polled while one is down.
    void onReleaseTimer()
    {
        // Releases are collected first and reported after the loop, because the listener may
        // change the table.
        std::vector<std::string> released;
        bool anyDown = false;
        for (auto& [combination, registration] : m_registrations) {
            if (!registration.down)
                continue;
            // The high bit means the key is down now; only the main key is polled, so letting go
            // of a modifier alone doesn't end the press.
            if (GetAsyncKeyState(static_cast<int>(registration.virtualKey)) & 0x8000) {
                anyDown = true;
            } else {
                registration.down = false;
                released.push_back(registration.text);
            }
        }
        // Once nothing is held the timer stops, and the next press starts it again.
        if (!anyDown) {
            KillTimer(m_hwnd, releaseTimer);
            m_polling = false;
        }
        for (const std::string& text : released)
            m_listener(text, KeyState::Released);
    }

    Listener m_listener;
    std::promise<void> m_created; // a member: the thread may still be inside set_value() once the wait ends
    HWND m_hwnd = nullptr;
    // Why the window couldn't be made; read only while m_hwnd is null.
    std::string m_unavailable;
    std::map<std::string, Registration> m_registrations; // canonical combination → registration
    // True while the release timer runs.
    bool m_polling = false;
    std::thread m_thread;
};

WinHotkeys::WinHotkeys(Listener listener)
    : m_window(std::make_unique<Window>(std::move(listener)))
{
}

// Destroying m_window runs ~Window, which sends Quit and joins the thread.
WinHotkeys::~WinHotkeys() = default;

std::optional<std::string> WinHotkeys::registerHotkey(const std::string& accelerator)
{
    return m_window->registerHotkey(accelerator);
}

void WinHotkeys::unregisterHotkey(const std::string& accelerator)
{
    m_window->unregisterHotkey(accelerator);
}

// Const here, yet it goes through the pointer to a non-const Window, which sends the query like
// any other call.
bool WinHotkeys::isRegistered(const std::string& accelerator) const
{
    return m_window->isRegistered(accelerator);
}

} // namespace dorvik
