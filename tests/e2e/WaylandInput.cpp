// wayland-input: pointer and keyboard input for the end-to-end tests under a headless Wayland
// compositor, as a person would give it. sway takes a virtual pointer (wlroots' protocol; its keyboard
// input comes from wtype); KWin takes its fake input protocol for both (with its permission checks
// off, see scripts/test-env.d/wayland).
//
//   wayland-input STEP...
//     move X Y             pointer to X,Y in the compositor's global coordinates
//     down | up            left button
//     drag X1 Y1 X2 Y2     move to X1,Y1, press, move to X2,Y2 in steps, release
//     key CODE             an evdev key code pressed and released (KWin)
//     text TEXT            TEXT typed on a US layout (KWin)
//     wait MS
//
// Exits 0 when every step was sent and the compositor had them, 2 on bad arguments, 1 otherwise.
#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The output layout of the test desktops (scripts/test-env).
constexpr unsigned layoutWidth = 1280;
constexpr unsigned layoutHeight = 800;
constexpr unsigned leftButton = 0x110; // BTN_LEFT
constexpr unsigned leftShift = 42; // KEY_LEFTSHIFT

struct Globals {
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    org_kde_kwin_fake_input* fake = nullptr;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        g->fake = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) { }

const wl_registry_listener registryListener { onGlobal, onGlobalRemove };

uint32_t now()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Evdev code and shift of a character on a US layout; code 0 when it has none.
std::pair<unsigned, bool> usKey(char c)
{
    static const char* rows[] = { "1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./" };
    static const char* shifted[] = { "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?" };
    static const unsigned first[] = { 2, 16, 30, 44 };
    if (c == ' ')
        return { 57, false };
    for (int r = 0; r < 4; ++r) {
        if (const char* at = std::strchr(rows[r], c))
            return { first[r] + static_cast<unsigned>(at - rows[r]), false };
        if (const char* at = std::strchr(shifted[r], c))
            return { first[r] + static_cast<unsigned>(at - shifted[r]), true };
    }
    return { 0, false };
}

class Input {
public:
    Input(wl_display* display, const Globals& g)
        : m_display(display)
        , m_g(g)
    {
        if (g.pointers) {
            m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
        } else if (g.fake) {
            org_kde_kwin_fake_input_authenticate(g.fake, "dorvik tests", "end-to-end tests");
        }
        sync();
        // A new pointer device gives the seat its pointer: let clients bind theirs first.
        pause(300);
    }

    [[nodiscard]] bool hasPointer() const { return m_pointer || m_g.fake; }
    [[nodiscard]] bool hasKeyboard() const { return m_g.fake; }

    void move(double x, double y)
    {
        if (m_pointer) {
            zwlr_virtual_pointer_v1_motion_absolute(m_pointer, now(), static_cast<uint32_t>(std::lround(x)),
                static_cast<uint32_t>(std::lround(y)), layoutWidth, layoutHeight);
            zwlr_virtual_pointer_v1_frame(m_pointer);
        } else {
            org_kde_kwin_fake_input_pointer_motion_absolute(m_g.fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
        }
        sync();
    }

    void button(bool pressed)
    {
        const uint32_t state = pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
        if (m_pointer) {
            zwlr_virtual_pointer_v1_button(m_pointer, now(), leftButton, state);
            zwlr_virtual_pointer_v1_frame(m_pointer);
        } else {
            org_kde_kwin_fake_input_button(m_g.fake, leftButton, state);
        }
        sync();
    }

    void key(unsigned code, bool pressed)
    {
        org_kde_kwin_fake_input_keyboard_key(
            m_g.fake, code, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        sync();
    }

    void tap(unsigned code, bool shift)
    {
        if (shift)
            key(leftShift, true);
        key(code, true);
        pause(15);
        key(code, false);
        if (shift)
            key(leftShift, false);
        pause(15);
    }

    bool sync() { return wl_display_roundtrip(m_display) >= 0; }

private:
    wl_display* m_display;
    const Globals& m_g;
    zwlr_virtual_pointer_v1* m_pointer = nullptr;
};

int usage()
{
    std::fprintf(
        stderr, "usage: wayland-input {move X Y | down | up | drag X1 Y1 X2 Y2 | key CODE | text TEXT | wait MS}...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland-input: no Wayland display\n");
        return 1;
    }
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &g);
    wl_display_roundtrip(display);
    if (!g.pointers && !g.fake) {
        std::fprintf(stderr, "wayland-input: the compositor offers neither a virtual pointer nor fake input\n");
        return 1;
    }
    Input input(display, g);
    const auto number = [&](std::size_t i) { return std::atof(args.at(i).c_str()); };
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& step = args[i];
            if (step == "move") {
                input.move(number(i + 1), number(i + 2));
                i += 2;
            } else if (step == "down" || step == "up") {
                input.button(step == "down");
            } else if (step == "drag") {
                const double x1 = number(i + 1), y1 = number(i + 2), x2 = number(i + 3), y2 = number(i + 4);
                i += 4;
                input.move(x1, y1);
                pause(100);
                input.button(true);
                pause(150);
                constexpr int steps = 10;
                for (int s = 1; s <= steps; ++s) {
                    input.move(x1 + (x2 - x1) * s / steps, y1 + (y2 - y1) * s / steps);
                    pause(40);
                }
                pause(150);
                input.button(false);
            } else if (step == "key" || step == "text") {
                if (!input.hasKeyboard()) {
                    std::fprintf(stderr, "wayland-input: no keyboard input here (use wtype under sway)\n");
                    return 1;
                }
                if (step == "key") {
                    input.tap(static_cast<unsigned>(number(i + 1)), false);
                } else {
                    for (const char c : args.at(i + 1)) {
                        const auto [code, shift] = usKey(c);
                        if (code == 0) {
                            std::fprintf(stderr, "wayland-input: cannot type '%c'\n", c);
                            return 2;
                        }
                        input.tap(code, shift);
                    }
                }
                ++i;
            } else if (step == "wait") {
                pause(static_cast<int>(number(i + 1)));
                ++i;
            } else {
                return usage();
            }
        }
    } catch (const std::out_of_range&) {
        return usage();
    }
    const bool ok = input.sync();
    wl_display_disconnect(display);
    return ok ? 0 : 1;
}
