/*
 * Describes the top-level windows of an X screen over an XCB connection of its own: Open connects
 * and interns the atoms once, GetWindowsTopToBottom lists the handles, and GetWindowInfo gives
 * each one's visibility, frame, client rectangle and process ID. GetWindowsTopToBottom records
 * whether the handles came from the window manager's client list, and GetWindowInfo relies on
 * that, so a handle should be asked about after the listing that produced it. A missing atom or
 * failed reply yields an empty or false result rather than an error.
 */
#include "platform/X11WindowPicker.h"

#include "platform/XcbReply.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace Platform {

namespace {

// This file's texts for the user, in a translation context of their own (spelt out in each
// QT_TRANSLATE_NOOP as well, where lupdate finds it).
UserText Text(const char* source, std::vector<std::string> arguments = {}) {
	return UserText{"Platform::X11WindowPicker", source, std::move(arguments)};
}

// Client windows of a reparenting window manager sit a few levels below the root window.
constexpr int CLIENT_SEARCH_DEPTH = 4;

}

X11WindowPicker::X11WindowPicker()
	: m_connection(nullptr), m_root(0), m_atom_client_list_stacking(XCB_ATOM_NONE), m_atom_frame_extents(XCB_ATOM_NONE),
	  m_atom_wm_pid(XCB_ATOM_NONE), m_atom_wm_state(XCB_ATOM_NONE), m_handles_are_clients(false) {}

X11WindowPicker::~X11WindowPicker() {
	if(m_connection != nullptr)
		xcb_disconnect(m_connection);
}

std::unique_ptr<X11WindowPicker> X11WindowPicker::Open(const char* display_name, UserText* error) {
	std::unique_ptr<X11WindowPicker> picker(new X11WindowPicker());
	int screen_number = 0;
	// xcb_connect returns a connection object even when it fails, so the destructor still
	// disconnects it when the picker is dropped below.
	picker->m_connection = xcb_connect(display_name, &screen_number);
	if(xcb_connection_has_error(picker->m_connection)) {
		const char* name = (display_name != nullptr)? display_name : getenv("DISPLAY");
		*error = Text(QT_TRANSLATE_NOOP("Platform::X11WindowPicker", "Can't open the X display '%1'."), {(name != nullptr)? name : ""});
		return nullptr;
	}
	// Steps to the screen that the display name chose; a display ":0.1" sets screen_number to 1
	// and takes one step, and too few screens leave rem at 0.
	xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(picker->m_connection));
	for(int i = 0; i < screen_number && it.rem > 0; ++i)
		xcb_screen_next(&it);
	if(it.rem == 0) {
		*error = Text(QT_TRANSLATE_NOOP("Platform::X11WindowPicker", "The X display has no screen %1."), {std::to_string(screen_number)});
		return nullptr;
	}
	picker->m_root = it.data->root;
	// An atom that fails to intern stays XCB_ATOM_NONE, which GetProperty32 and HasProperty treat
	// as an absent property.
	picker->m_atom_client_list_stacking = picker->InternAtom("_NET_CLIENT_LIST_STACKING");
	picker->m_atom_frame_extents = picker->InternAtom("_NET_FRAME_EXTENTS");
	picker->m_atom_wm_pid = picker->InternAtom("_NET_WM_PID");
	picker->m_atom_wm_state = picker->InternAtom("WM_STATE");
	return picker;
}

xcb_atom_t X11WindowPicker::InternAtom(const char* name) {
	xcb_intern_atom_cookie_t cookie = xcb_intern_atom(m_connection, 0, strlen(name), name);
	XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
	return reply? reply->atom : (xcb_atom_t) XCB_ATOM_NONE;
}

// Empty unless the property exists with exactly `type` and format 32.
std::vector<uint32_t> X11WindowPicker::GetProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
	std::vector<uint32_t> values;
	if(property == XCB_ATOM_NONE)
		return values;
	// Long enough for any client list a desktop has.
	xcb_get_property_cookie_t cookie = xcb_get_property(m_connection, 0, window, property, type, 0, 1 << 16);
	XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, nullptr));
	if(!reply || reply->format != 32 || reply->type != type)
		return values;
	const uint32_t* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.Get()));
	// The value length is in bytes; dividing by 4 gives the number of 32-bit values.
	values.assign(data, data + xcb_get_property_value_length(reply.Get()) / 4);
	return values;
}

bool X11WindowPicker::HasProperty(xcb_window_t window, xcb_atom_t property) {
	if(property == XCB_ATOM_NONE)
		return false;
	// A length of 0 asks for no data: the reply's type alone tells whether the property exists,
	// being XCB_ATOM_NONE when it does not.
	xcb_get_property_cookie_t cookie = xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
	XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, nullptr));
	return reply && reply->type != XCB_ATOM_NONE;
}

bool X11WindowPicker::GetCursorPosition(int32_t* x, int32_t* y) {
	XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
	// When the pointer is on another screen, its root coordinates don't belong to this root
	// window.
	if(!reply || !reply->same_screen)
		return false;
	*x = reply->root_x;
	*y = reply->root_y;
	return true;
}

std::vector<uint64_t> X11WindowPicker::GetWindowsTopToBottom() {
	std::vector<uint64_t> windows;
	std::vector<uint32_t> clients = GetProperty32(m_root, m_atom_client_list_stacking, XCB_ATOM_WINDOW);
	if(!clients.empty()) {
		// The list runs from the bottom to the top.
		m_handles_are_clients = true;
		// Reversed so that index 0 is the topmost window.
		windows.assign(clients.rbegin(), clients.rend());
		return windows;
	}
	m_handles_are_clients = false;
	XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
	if(!tree)
		return windows;
	// Children come in stacking order from the bottom.
	const xcb_window_t* children = xcb_query_tree_children(tree.Get());
	int count = xcb_query_tree_children_length(tree.Get());
	for(int i = count - 1; i >= 0; --i)
		windows.push_back(children[i]);
	return windows;
}

bool X11WindowPicker::GetRects(xcb_window_t window, ScreenRect* outer, ScreenRect* inner) {
	// Both requests go out before either reply is awaited.
	xcb_get_geometry_cookie_t geometry_cookie = xcb_get_geometry(m_connection, window);
	xcb_translate_coordinates_cookie_t translate_cookie = xcb_translate_coordinates(m_connection, window, m_root, 0, 0);
	XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, geometry_cookie, nullptr));
	XcbReply<xcb_translate_coordinates_reply_t> translate(xcb_translate_coordinates_reply(m_connection, translate_cookie, nullptr));
	if(!geometry || !translate)
		return false;
	// The translation gives the position of the inside of the window (its border lies outside it).
	int32_t x = translate->dst_x, y = translate->dst_y, border = geometry->border_width;
	*inner = ScreenRect{x, y, x + geometry->width, y + geometry->height};
	*outer = ScreenRect{x - border, y - border, x + geometry->width + border, y + geometry->height + border};
	return true;
}

xcb_window_t X11WindowPicker::FindClient(xcb_window_t window) {
	// Breadth-first, so the WM_STATE window nearest the frame wins; the window itself has depth 0
	// and children down to depth CLIENT_SEARCH_DEPTH are examined.
	std::deque<std::pair<xcb_window_t, int>> queue{{window, 0}};
	while(!queue.empty()) {
		auto [current, depth] = queue.front();
		queue.pop_front();
		if(HasProperty(current, m_atom_wm_state))
			return current;
		if(depth >= CLIENT_SEARCH_DEPTH)
			continue;
		XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, current), nullptr));
		if(!tree)
			continue;
		const xcb_window_t* children = xcb_query_tree_children(tree.Get());
		int count = xcb_query_tree_children_length(tree.Get());
		// Children are queued from the top of the stacking order, so the uppermost of equally deep
		// candidates is found first.
		for(int i = count - 1; i >= 0; --i)
			queue.emplace_back(children[i], depth + 1);
	}
	// 0 when no window within the depth limit carries WM_STATE.
	return 0;
}

bool X11WindowPicker::GetWindowInfo(uint64_t handle, WindowInfo* info) {
	xcb_window_t window = (xcb_window_t) handle;
	XcbReply<xcb_get_window_attributes_reply_t> attributes(
		xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
	if(!attributes)
		return false;
	// Input-only windows draw nothing, so they never count as visible.
	info->visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY;

	ScreenRect outer, inner;
	if(!GetRects(window, &outer, &inner))
		return false;

	// The window that the application made, and whether a window manager's frame window surrounds it.
	xcb_window_t client = window;
	bool framed = false;
	// Handles from the client list already are the clients, so no search under them is needed.
	if(!m_handles_are_clients) {
		xcb_window_t found = FindClient(window);
		if(found != 0 && found != window) {
			ScreenRect client_outer, client_inner;
			if(GetRects(found, &client_outer, &client_inner)) {
				client = found;
				framed = true;
				// The frame window's outer rectangle is the frame; the client's inside is the
				// client area.
				info->frame = outer;
				info->client = client_inner;
			}
		}
	}
	if(!framed) {
		info->client = inner;
		info->frame = inner;
		// Left, right, top, bottom: decorations that the window manager draws around the client.
		std::vector<uint32_t> extents = GetProperty32(client, m_atom_frame_extents, XCB_ATOM_CARDINAL);
		// Example: inner (100, 50, 400, 250) with extents 2, 2, 24, 2 gives the frame (98, 26,
		// 402, 252).
		if(extents.size() >= 4) {
			info->frame.x1 -= (int32_t) extents[0];
			info->frame.x2 += (int32_t) extents[1];
			info->frame.y1 -= (int32_t) extents[2];
			info->frame.y2 += (int32_t) extents[3];
		}
	}

	std::vector<uint32_t> pid = GetProperty32(client, m_atom_wm_pid, XCB_ATOM_CARDINAL);
	// 0 when the client does not publish _NET_WM_PID.
	info->process_id = pid.empty()? 0 : (int64_t) pid[0];
	return true;
}

std::unique_ptr<WindowPicker> CreateWindowPicker(UserText* error) {
	return X11WindowPicker::Open(nullptr, error);
}

}
