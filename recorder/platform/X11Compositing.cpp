/*
 * Opens its own connection to the default display and asks who owns that screen's compositing
 * selection. Any failure along the way gives false, and the connection is closed on every path.
 */
#include "platform/Compositing.h"

#include "platform/XcbReply.h"

#include <xcb/xcb.h>

#include <string>

namespace Platform {

// A compositing manager of the X server owns the selection _NET_WM_CM_S<screen number> while it runs.
bool IsCompositingManagerRunning() {
	int screen_number = 0;
	xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
	bool running = false;
	if(!xcb_connection_has_error(connection)) {
		std::string name = "_NET_WM_CM_S" + std::to_string(screen_number);
		XcbReply<xcb_intern_atom_reply_t> atom(
			xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, (uint16_t) name.size(), name.c_str()), nullptr));
		// With only_if_exists 0 the server creates a missing atom, so the owner query decides.
		if(atom && atom->atom != XCB_ATOM_NONE) {
			XcbReply<xcb_get_selection_owner_reply_t> owner(
				xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
			running = owner && owner->owner != XCB_NONE;
		}
	}
	xcb_disconnect(connection);
	return running;
}

}
