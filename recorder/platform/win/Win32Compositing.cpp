#include "platform/Compositing.h"

#include <windows.h>
#include <dwmapi.h>

namespace Platform {

// The desktop window manager composes the desktop; since Windows 8 it can't be turned off, but it is
// asked all the same (Wine, or an older system with a basic theme).
bool IsCompositingManagerRunning() {
	BOOL enabled = FALSE;
	return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

}
