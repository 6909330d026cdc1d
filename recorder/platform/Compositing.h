#pragma once

namespace Platform {

// Whether a compositing manager draws the desktop of the display the program runs on. Only then is
// each window blended with what lies beneath it: the transparent parts of a translucent window show
// the desktop and a window's opacity takes effect. Without one the display shows a window's own
// pixels, so transparent parts come out black and a semi-transparent window hides what it covers.
//
// Asked anew on each call (a compositing manager may start or stop at any time); false when the
// display cannot be reached. Any thread. Does not log.
bool IsCompositingManagerRunning();

}
