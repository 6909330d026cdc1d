#include "platform/X11Screen.h"

#include "platform/Clock.h"
#include "platform/Display.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace Platform {

namespace {

// This file's texts for the user, in a translation context of their own (spelt out in each
// QT_TRANSLATE_NOOP as well, where lupdate finds it).
UserText Text(const char* source, std::vector<std::string> arguments = {}) {
	return UserText{"Platform::X11Screen", source, std::move(arguments)};
}

// Xlib has one error handler per process. Ours records errors of our own connections on the
// connection's object (so that the thread using it can tell a failed request) and passes every other
// error to the handler that was installed before.
std::mutex g_error_mutex;
std::vector<X11Screen*> g_error_screens; // guarded by g_error_mutex
std::atomic<XErrorHandler> g_previous_error_handler{nullptr};

}

X11Screen::X11Screen()
	: m_display(nullptr), m_root(0), m_visual(nullptr), m_depth(0), m_has_shm(false), m_has_xfixes(false),
	  m_has_damage(false), m_has_randr15(false), m_has_xinerama(false), m_xfixes_event_base(0), m_damage_event_base(0),
	  m_error_count(0), m_last_error_code(0), m_connection_lost(false), m_cursor_width(0), m_cursor_height(0), m_cursor_hotspot_x(0),
	  m_cursor_hotspot_y(0), m_cursor_events_selected(false), m_cursor_valid(false), m_cursor_changed(true) {}

X11Screen::~X11Screen() {
	if(m_display != nullptr) {
		// (A lost connection is left as it is: the process is about to end.)
		if(!m_connection_lost)
			XCloseDisplay(m_display);
		std::lock_guard<std::mutex> lock(g_error_mutex);
		g_error_screens.erase(std::remove(g_error_screens.begin(), g_error_screens.end(), this), g_error_screens.end());
	}
}

int X11Screen::ErrorHandler(Display* display, XErrorEvent* error) {
	{
		std::lock_guard<std::mutex> lock(g_error_mutex);
		for(X11Screen* screen : g_error_screens) {
			if(screen->m_display == display) {
				screen->m_last_error_code = error->error_code;
				++screen->m_error_count;
				return 0;
			}
		}
	}
	XErrorHandler previous = g_previous_error_handler.load();
	return (previous != nullptr)? previous(display, error) : 0;
}

void X11Screen::InstallErrorHandler() {
	// Installed again before requests that may fail, in case another library replaced it meanwhile.
	XErrorHandler previous = XSetErrorHandler(ErrorHandler);
	if(previous != ErrorHandler)
		g_previous_error_handler = previous;
}

void X11Screen::ConnectionLostHandler(Display*, void* screen) {
	static_cast<X11Screen*>(screen)->m_connection_lost = true;
}

std::unique_ptr<X11Screen> X11Screen::Open(const char* display_name, UserText* error, bool use_shm) {
	std::unique_ptr<X11Screen> screen(new X11Screen());
	InstallErrorHandler();
	screen->m_display = XOpenDisplay(display_name);
	if(screen->m_display == nullptr) {
		const char* name = (display_name != nullptr)? display_name : getenv("DISPLAY");
		*error = Text(QT_TRANSLATE_NOOP("Platform::X11Screen", "Can't open the X display '%1'."), {(name != nullptr)? name : ""});
		return nullptr;
	}
	{
		std::lock_guard<std::mutex> lock(g_error_mutex);
		g_error_screens.push_back(screen.get());
	}
	// A broken connection makes the capture end with an error, and the program can still save what it
	// recorded.
	KeepRunningWhenDisplayIsLost(screen->m_display);
	XSetIOErrorExitHandler(screen->m_display, ConnectionLostHandler, screen.get());
	Display* dpy = screen->m_display;
	int screen_number = DefaultScreen(dpy);
	screen->m_root = RootWindow(dpy, screen_number);
	screen->m_visual = DefaultVisual(dpy, screen_number);
	screen->m_depth = DefaultDepth(dpy, screen_number);

	// Images are handed on as BGRA without conversion, so the server must store pixels that way.
	int bits_per_pixel = 0, format_count = 0;
	XPixmapFormatValues* formats = XListPixmapFormats(dpy, &format_count);
	for(int i = 0; i < format_count; ++i) {
		if(formats[i].depth == screen->m_depth)
			bits_per_pixel = formats[i].bits_per_pixel;
	}
	if(formats != nullptr)
		XFree(formats);
	Visual* v = screen->m_visual;
	if(bits_per_pixel != 32 || v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff
			|| ImageByteOrder(dpy) != LSBFirst) {
		*error = Text(QT_TRANSLATE_NOOP("Platform::X11Screen", "The X display's pixel format (depth %1, %2 bits per pixel) is "
					"not supported, only 24-bit colour in 32-bit pixels is."),
					{std::to_string(screen->m_depth), std::to_string(bits_per_pixel)});
		return nullptr;
	}

	screen->m_has_shm = use_shm && XShmQueryExtension(dpy);
	int error_base, major, minor;
	if(XFixesQueryExtension(dpy, &screen->m_xfixes_event_base, &error_base)) {
		major = 2; minor = 0;
		// XFixes must be told the version we speak before it sends cursor events.
		screen->m_has_xfixes = XFixesQueryVersion(dpy, &major, &minor) && major >= 2;
	}
	if(XDamageQueryExtension(dpy, &screen->m_damage_event_base, &error_base)) {
		major = 1; minor = 1;
		screen->m_has_damage = XDamageQueryVersion(dpy, &major, &minor) && screen->m_has_xfixes;
	}
	int event_base;
	if(XRRQueryExtension(dpy, &event_base, &error_base)) {
		major = 1; minor = 5;
		screen->m_has_randr15 = XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
	}
	screen->m_has_xinerama = XineramaQueryExtension(dpy, &event_base, &error_base);
	return screen;
}

std::vector<ScreenRect> X11Screen::GetMonitors() {
	std::vector<ScreenRect> monitors;
	if(m_connection_lost)
		return monitors;
	if(m_has_randr15) {
		int count = 0;
		XRRMonitorInfo* info = XRRGetMonitors(m_display, m_root, True, &count);
		if(info != nullptr) {
			for(int i = 0; i < count; ++i) {
				monitors.push_back({info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height});
			}
			XRRFreeMonitors(info);
		}
		if(!monitors.empty())
			return monitors;
	}
	if(m_has_xinerama && XineramaIsActive(m_display)) {
		int count = 0;
		XineramaScreenInfo* info = XineramaQueryScreens(m_display, &count);
		if(info != nullptr) {
			for(int i = 0; i < count; ++i) {
				monitors.push_back({info[i].x_org, info[i].y_org, info[i].x_org + info[i].width, info[i].y_org + info[i].height});
			}
			XFree(info);
		}
		if(!monitors.empty())
			return monitors;
	}
	int screen_number = DefaultScreen(m_display);
	monitors.push_back({0, 0, DisplayWidth(m_display, screen_number), DisplayHeight(m_display, screen_number)});
	return monitors;
}

bool X11Screen::GetCursorPosition(int32_t* x, int32_t* y) {
	if(m_connection_lost)
		return false;
	Window root, child;
	int root_x, root_y, window_x, window_y;
	unsigned int mask;
	if(!XQueryPointer(m_display, m_root, &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
		return false;
	*x = root_x;
	*y = root_y;
	return true;
}

bool X11Screen::GetCursorImage(CursorImage* image) {
	if(!m_has_xfixes || m_connection_lost)
		return false;
	if(!m_cursor_events_selected) {
		XFixesSelectCursorInput(m_display, m_root, XFixesDisplayCursorNotifyMask);
		m_cursor_events_selected = true;
		m_cursor_changed = true;
	}
	ProcessEvents();
	if(m_cursor_changed) {
		// Fetched only after a change notification: the image is a round trip and an allocation.
		XFixesCursorImage* cursor = XFixesGetCursorImage(m_display);
		m_cursor_valid = false;
		if(cursor != nullptr) {
			m_cursor_width = cursor->width;
			m_cursor_height = cursor->height;
			m_cursor_hotspot_x = cursor->xhot;
			m_cursor_hotspot_y = cursor->yhot;
			size_t count = (size_t) cursor->width * cursor->height;
			m_cursor_pixels.resize(count * 4);
			for(size_t i = 0; i < count; ++i) {
				// Premultiplied ARGB in the low 32 bits of each long.
				unsigned long p = cursor->pixels[i];
				m_cursor_pixels[i * 4 + 0] = p & 0xff;
				m_cursor_pixels[i * 4 + 1] = (p >> 8) & 0xff;
				m_cursor_pixels[i * 4 + 2] = (p >> 16) & 0xff;
				m_cursor_pixels[i * 4 + 3] = (p >> 24) & 0xff;
			}
			m_cursor_valid = (count != 0);
			XFree(cursor);
			m_cursor_changed = false;
		}
	}
	if(!m_cursor_valid)
		return false;
	image->pixels = m_cursor_pixels.data();
	image->width = m_cursor_width;
	image->height = m_cursor_height;
	image->hotspot_x = m_cursor_hotspot_x;
	image->hotspot_y = m_cursor_hotspot_y;
	image->xor_pixels = nullptr;
	return true;
}

std::unique_ptr<ScreenGrabber> X11Screen::CreateGrabber(UserText*) {
	// Reading the root window needs nothing that Open has not checked already.
	return std::make_unique<X11Grabber>(this);
}

std::unique_ptr<ScreenDuplicator> X11Screen::CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
															  UserText* error) {
	if(!m_has_damage) {
		*status = DuplicationStatus::UNAVAILABLE;
		*error = Text(QT_TRANSLATE_NOOP("Platform::X11Screen", "The X server has no DAMAGE or XFIXES extension."));
		return nullptr;
	}
	for(const ScreenRect& monitor : GetMonitors()) {
		if(monitor.Contains(rect)) {
			std::unique_ptr<X11Duplicator> duplicator = X11Duplicator::Create(this, monitor, error);
			*status = (duplicator == nullptr)? DuplicationStatus::UNAVAILABLE : DuplicationStatus::OK;
			return duplicator;
		}
	}
	*status = DuplicationStatus::NO_MONITOR;
	return nullptr;
}

void X11Screen::ProcessEvents() {
	while(!m_connection_lost && XPending(m_display) > 0) {
		XEvent event;
		XNextEvent(m_display, &event);
		HandleEvent(&event);
	}
}

void X11Screen::HandleEvent(XEvent* event) {
	if(m_has_damage && event->type == m_damage_event_base + XDamageNotify) {
		XDamageNotifyEvent* damage = (XDamageNotifyEvent*) event;
		for(X11Duplicator* duplicator : m_duplicators) {
			if(duplicator->m_damage == damage->damage)
				duplicator->OnDamage();
		}
	} else if(m_has_xfixes && event->type == m_xfixes_event_base + XFixesCursorNotify) {
		m_cursor_changed = true;
	}
}

bool X11Screen::WaitForEvents(int timeout_ms) {
	if(m_connection_lost)
		return false;
	XFlush(m_display);
	pollfd p = {ConnectionNumber(m_display), POLLIN, 0};
	return poll(&p, 1, timeout_ms) > 0;
}

X11Image::X11Image(X11Screen* screen)
	: m_screen(screen), m_attached(false), m_data(nullptr), m_capacity(0), m_width(0), m_height(0) {
	m_shm.shmid = -1;
	m_shm.shmaddr = (char*) -1;
}

X11Image::~X11Image() {
	Free();
}

bool X11Image::Ensure(unsigned int width, unsigned int height, bool* use_shm) {
	size_t size = std::max<size_t>((size_t) width * height * 4, 1);
	if(m_data != nullptr && m_capacity >= size && m_attached == *use_shm) {
		m_width = width;
		m_height = height;
		return true;
	}
	Free();
	Display* dpy = m_screen->m_display;
	if(*use_shm) {
		m_shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
		if(m_shm.shmid != -1) {
			m_shm.shmaddr = (char*) shmat(m_shm.shmid, nullptr, 0);
			m_shm.readOnly = False;
			if(m_shm.shmaddr != (char*) -1) {
				X11Screen::InstallErrorHandler();
				unsigned int errors = m_screen->m_error_count;
				// Attaching fails on a server on another machine: then ordinary memory is used.
				if(XShmAttach(dpy, &m_shm)) {
					XSync(dpy, False);
					if(m_screen->m_error_count == errors) {
						m_attached = true;
						// The segment goes away by itself once both sides have detached.
						shmctl(m_shm.shmid, IPC_RMID, nullptr);
						m_data = (uint8_t*) m_shm.shmaddr;
						m_capacity = size;
						m_width = width;
						m_height = height;
						return true;
					}
				}
			}
		}
		Free();
		*use_shm = false;
	}
	m_data = (uint8_t*) malloc(size);
	if(m_data == nullptr)
		return false;
	m_capacity = size;
	m_width = width;
	m_height = height;
	return true;
}

void X11Image::Free() {
	m_staging.reset();
	if(m_attached) {
		if(!m_screen->m_connection_lost) {
			XShmDetach(m_screen->m_display, &m_shm);
			XSync(m_screen->m_display, False);
		}
		m_attached = false;
	}
	if(m_shm.shmaddr != (char*) -1) {
		shmdt(m_shm.shmaddr);
		m_shm.shmaddr = (char*) -1;
		m_data = nullptr; // the segment, not ours to free()
	}
	if(m_shm.shmid != -1) {
		shmctl(m_shm.shmid, IPC_RMID, nullptr);
		m_shm.shmid = -1;
	}
	free(m_data);
	m_data = nullptr;
	m_capacity = 0;
	m_width = 0;
	m_height = 0;
}

bool X11Image::Read(const ScreenRect& source, unsigned int to_x, unsigned int to_y) {
	unsigned int width = source.x2 - source.x1, height = source.y2 - source.y1;
	uint8_t* target = m_data + ((size_t) to_y * m_width + to_x) * 4;
	Display* dpy = m_screen->m_display;
	X11Screen::InstallErrorHandler();
	unsigned int errors = m_screen->m_error_count;

	if(m_attached && width == m_width) {
		// The server writes rows of `width` pixels back to back, which is this image's layout, so it
		// can write them in place: a header for that part of the segment is all it needs.
		XImage* part = XShmCreateImage(dpy, m_screen->m_visual, m_screen->m_depth, ZPixmap, (char*) target, &m_shm, width, height);
		if(part == nullptr)
			return false;
		bool ok = XShmGetImage(dpy, m_screen->m_root, part, source.x1, source.y1, AllPlanes);
		part->data = nullptr; // the segment: only the header goes
		XDestroyImage(part);
		return ok && m_screen->m_error_count == errors;
	}

	const uint8_t* pixels;
	int stride;
	XImage* plain = nullptr;
	if(m_attached) {
		// Narrower than the image: read into a staging segment of the rectangle's size, then copy.
		if(m_staging == nullptr)
			m_staging = std::make_unique<X11Image>(m_screen);
		bool use_shm = true;
		if(!m_staging->Ensure(width, height, &use_shm) || !m_staging->Read(source, 0, 0))
			return false;
		pixels = m_staging->m_data;
		stride = width * 4;
	} else {
		plain = XGetImage(dpy, m_screen->m_root, source.x1, source.y1, width, height, AllPlanes, ZPixmap);
		if(plain == nullptr || m_screen->m_error_count != errors) {
			if(plain != nullptr)
				XDestroyImage(plain);
			return false;
		}
		pixels = (const uint8_t*) plain->data;
		stride = plain->bytes_per_line;
	}
	for(unsigned int row = 0; row < height; ++row) {
		memcpy(target + (size_t) row * m_width * 4, pixels + (ptrdiff_t) row * stride, (size_t) width * 4);
	}
	if(plain != nullptr)
		XDestroyImage(plain);
	return true;
}

ScreenImage X11Image::GetView() {
	if(m_data == nullptr)
		return {nullptr, 0, 0, 0};
	return {m_data, (int) (m_width * 4), m_width, m_height};
}

X11Grabber::X11Grabber(X11Screen* screen)
	: m_screen(screen), m_image(screen), m_use_shm(screen->m_has_shm), m_image_time(0) {}

bool X11Grabber::Prepare(unsigned int width, unsigned int height) {
	return m_image.Ensure(width, height, &m_use_shm);
}

ScreenGrabber::GrabResult X11Grabber::Grab(int32_t x, int32_t y) {
	if(m_screen->m_connection_lost)
		return GrabResult::FAILED;
	ScreenImage view = m_image.GetView();
	int64_t before = MonotonicMicroseconds();
	bool ok = m_image.Read({x, y, x + (int32_t) view.width, y + (int32_t) view.height}, 0, 0);
	// The server copies somewhere between request and reply; the middle is the best guess.
	m_image_time = before + (MonotonicMicroseconds() - before) / 2;
	// Events that came with the reply must not pile up while nobody else reads them.
	m_screen->ProcessEvents();
	return ok? GrabResult::OK : GrabResult::FAILED;
}

ScreenImage X11Grabber::GetImage() {
	return m_image.GetView();
}

X11Duplicator::X11Duplicator(X11Screen* screen, const ScreenRect& rect)
	: m_screen(screen), m_rect(rect), m_image(screen), m_damage(0), m_parts(0), m_damage_pending(false), m_stale(rect),
	  m_has_image(false), m_image_time(0), m_pixels_read(0) {
	m_screen->m_duplicators.push_back(this);
}

X11Duplicator::~X11Duplicator() {
	if(!m_screen->m_connection_lost) {
		if(m_damage != 0)
			XDamageDestroy(m_screen->m_display, m_damage);
		if(m_parts != 0)
			XFixesDestroyRegion(m_screen->m_display, m_parts);
		if(m_damage != 0 || m_parts != 0)
			XSync(m_screen->m_display, False);
	}
	auto& list = m_screen->m_duplicators;
	list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::unique_ptr<X11Duplicator> X11Duplicator::Create(X11Screen* screen, const ScreenRect& rect, UserText* error) {
	std::unique_ptr<X11Duplicator> duplicator = std::make_unique<X11Duplicator>(screen, rect);
	bool use_shm = screen->m_has_shm;
	if(!duplicator->m_image.Ensure(rect.x2 - rect.x1, rect.y2 - rect.y1, &use_shm)) {
		*error = Text(QT_TRANSLATE_NOOP("Platform::X11Screen", "Can't allocate the monitor image."));
		return nullptr;
	}
	X11Screen::InstallErrorHandler();
	unsigned int errors = screen->m_error_count;
	// One event whenever the damage goes from none to some; what it is exactly is fetched with the
	// subtraction that empties it, so no change between event and subtraction can get lost.
	duplicator->m_damage = XDamageCreate(screen->m_display, screen->m_root, XDamageReportNonEmpty);
	duplicator->m_parts = XFixesCreateRegion(screen->m_display, nullptr, 0);
	XSync(screen->m_display, False);
	if(screen->m_error_count != errors) {
		// Which of the two failed is unknown; the connection frees whatever was made when it closes.
		duplicator->m_damage = 0;
		duplicator->m_parts = 0;
		*error = Text(QT_TRANSLATE_NOOP("Platform::X11Screen", "Can't create the damage object of the root window."));
		return nullptr;
	}
	return duplicator;
}

void X11Duplicator::OnDamage() {
	m_damage_pending = true;
}

bool X11Duplicator::FetchDamage() {
	if(!m_damage_pending)
		return true;
	m_damage_pending = false;
	X11Screen::InstallErrorHandler();
	unsigned int errors = m_screen->m_error_count;
	XDamageSubtract(m_screen->m_display, m_damage, None, m_parts);
	int count = 0;
	XRectangle* rects = XFixesFetchRegion(m_screen->m_display, m_parts, &count);
	for(int i = 0; i < count; ++i) {
		m_stale.Add({rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
	}
	if(rects != nullptr)
		XFree(rects);
	return m_screen->m_error_count == errors;
}

ScreenDuplicator::AcquireResult X11Duplicator::Acquire(unsigned int timeout_ms, const ScreenRect& area) {
	if(m_screen->m_connection_lost)
		return AcquireResult::LOST;
	int64_t start = MonotonicMicroseconds();
	ScreenRect clipped = {std::max(area.x1, m_rect.x1), std::max(area.y1, m_rect.y1), std::min(area.x2, m_rect.x2),
						  std::min(area.y2, m_rect.y2)};
	m_screen->ProcessEvents();
	if(!FetchDamage())
		return AcquireResult::LOST;
	ScreenRect part = m_stale.BoundsInside(clipped);
	if(part.IsEmpty() && timeout_ms != 0) {
		// Damage elsewhere wakes this up too; it is remembered and the wait goes on.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		for( ; ; ) {
			auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
			if(remaining <= 0)
				break;
			m_screen->WaitForEvents((int) remaining);
			m_screen->ProcessEvents();
			if(!FetchDamage())
				return AcquireResult::LOST;
			part = m_stale.BoundsInside(clipped);
			if(!part.IsEmpty())
				break;
		}
	}
	if(part.IsEmpty()) {
		m_has_image = true;
		m_image_time = start;
		return AcquireResult::NO_NEW_IMAGE;
	}

	// A part at least half as wide as the monitor is read as whole rows, which go straight into the
	// shared image; anything narrower goes through a staging copy, where reading whole rows would cost more.
	if((int64_t) (part.x2 - part.x1) * 2 >= (int64_t) m_rect.x2 - m_rect.x1) {
		part.x1 = m_rect.x1;
		part.x2 = m_rect.x2;
	}
	int64_t before = MonotonicMicroseconds();
	if(!m_image.Read(part, part.x1 - m_rect.x1, part.y1 - m_rect.y1))
		return AcquireResult::LOST;
	m_image_time = before + (MonotonicMicroseconds() - before) / 2;
	m_pixels_read += (uint64_t) (part.x2 - part.x1) * (part.y2 - part.y1);
	// Damage during the read was fetched before it or will come as a new event, so this part is current.
	m_stale.Remove(part);
	m_has_image = true;
	return AcquireResult::NEW_IMAGE;
}

std::unique_ptr<ScreenPlatform> CreateScreenPlatform(UserText* error) {
	return X11Screen::Open(nullptr, error);
}

}
