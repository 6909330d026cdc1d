#include "platform/ScreenCast.h"

namespace Platform {

// A Windows program reads the screen itself (GDI, desktop duplication): there is no system dialog
// that shares a screen with it, and the program never asks for one (its session is never WAYLAND).
std::unique_ptr<ScreenCast> StartScreenCast(const ScreenCastOptions&, UserText* error) {
	*error = {"Platform::Win32ScreenCast", QT_TRANSLATE_NOOP("Platform::Win32ScreenCast", "This system shares no screen through a dialog."), {}};
	return nullptr;
}

}
