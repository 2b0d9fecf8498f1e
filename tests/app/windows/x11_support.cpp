// X11 look-ups for the window tests, apart from JUCE's names that Xlib's
// macros would clash with.
#include <X11/Xlib.h>

#include <utility>

namespace speaker::test
{
bool hasForeignParent(void* windowHandle)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, reinterpret_cast<::Window>(windowHandle), &root, &parent, &children, &count);
    if (children != nullptr)
        XFree(children);
    XCloseDisplay(display);
    return parent != 0 && parent != root;
}

// The X window's own size, which is what a tray shows of an icon.
std::pair<int, int> windowSize(void* windowHandle)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return { 0, 0 };
    XWindowAttributes attributes {};
    const bool known = XGetWindowAttributes(display, reinterpret_cast<::Window>(windowHandle), &attributes) != 0;
    XCloseDisplay(display);
    return known ? std::pair { attributes.width, attributes.height } : std::pair { 0, 0 };
}

// Mapped, with every ancestor mapped: something a user could see.
bool isViewable(void* windowHandle)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XWindowAttributes attributes {};
    const bool viewable = XGetWindowAttributes(display, reinterpret_cast<::Window>(windowHandle), &attributes) != 0
                          && attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return viewable;
}
} // namespace speaker::test

namespace speaker::test
{
namespace
{
int ignoreError(Display*, XErrorEvent*) { return 0; }
} // namespace

// What JUCE does in an application: without a window manager some requests
// name atoms that do not exist, and Xlib's default handler would end the tests.
void ignoreXErrors() { XSetErrorHandler(ignoreError); }
} // namespace speaker::test
