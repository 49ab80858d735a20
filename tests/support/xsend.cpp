// zarn-xsend: sends a window the two events that xdotool cannot, for the soak
// run and the e2e tests:
//   zarn-xsend configure WINDOW WIDTH HEIGHT   a ConfigureNotify with that size,
//       as a window manager sends when it minimises or shades a window; X itself
//       never gives a window a width or height of 0, but such a notice does;
//   zarn-xsend close WINDOW                    WM_DELETE_WINDOW, as a window
//       manager sends when the user closes the window.
// Uses the display of $DISPLAY. Exit status 0 when the event was sent.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const bool configure = argc == 5 && strcmp(argv[1], "configure") == 0;
    const bool close = argc == 3 && strcmp(argv[1], "close") == 0;
    if (!configure && !close) {
        fprintf(stderr, "usage: zarn-xsend configure WINDOW WIDTH HEIGHT | close WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "zarn-xsend: cannot open the display\n");
        return 1;
    }
    const Window window = Window(strtoul(argv[2], nullptr, 0));
    XEvent event{};
    long mask = NoEventMask;
    if (configure) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        event.xconfigure.type = ConfigureNotify;
        event.xconfigure.event = window;
        event.xconfigure.window = window;
        event.xconfigure.x = attributes.x;
        event.xconfigure.y = attributes.y;
        event.xconfigure.width = atoi(argv[3]);
        event.xconfigure.height = atoi(argv[4]);
        mask = StructureNotifyMask;
    } else {
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
    }
    const Status sent = XSendEvent(display, window, False, mask, &event);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
