#include <QCoreApplication>

#include "platform/X11Screen.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace Platform {

namespace {

QString Tr(const char* text) {
	return QCoreApplication::translate("Platform::X11Screen", text);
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
	  m_error_count(0), m_last_error_code(0), m_cursor_width(0), m_cursor_height(0), m_cursor_hotspot_x(0),
	  m_cursor_hotspot_y(0), m_cursor_events_selected(false), m_cursor_valid(false), m_cursor_changed(true) {}

X11Screen::~X11Screen() {
	if(m_display != nullptr) {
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

std::unique_ptr<X11Screen> X11Screen::Open(const char* display_name, QString* error, bool use_shm) {
	std::unique_ptr<X11Screen> screen(new X11Screen());
	InstallErrorHandler();
	screen->m_display = XOpenDisplay(display_name);
	if(screen->m_display == nullptr) {
		const char* name = (display_name != nullptr)? display_name : getenv("DISPLAY");
		*error = Tr("Can't open the X display '%1'.").arg(QString::fromLocal8Bit((name != nullptr)? name : ""));
		return nullptr;
	}
	{
		std::lock_guard<std::mutex> lock(g_error_mutex);
		g_error_screens.push_back(screen.get());
	}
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
		*error = Tr("The X display's pixel format (depth %1, %2 bits per pixel) is not supported, only 24-bit colour "
					"in 32-bit pixels is.").arg(screen->m_depth).arg(bits_per_pixel);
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
	if(!m_has_xfixes)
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
	return true;
}

std::unique_ptr<ScreenGrabber> X11Screen::CreateGrabber(QString* error) {
	Q_UNUSED(error);
	// Reading the root window needs nothing that Open has not checked already.
	return std::make_unique<X11Grabber>(this);
}

std::unique_ptr<ScreenDuplicator> X11Screen::CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
															  QString* error) {
	if(!m_has_damage) {
		*status = DuplicationStatus::UNAVAILABLE;
		*error = Tr("The X server has no DAMAGE or XFIXES extension.");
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
	while(XPending(m_display) > 0) {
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
				duplicator->OnDamage(*damage);
		}
	} else if(m_has_xfixes && event->type == m_xfixes_event_base + XFixesCursorNotify) {
		m_cursor_changed = true;
	}
}

bool X11Screen::WaitForEvents(int timeout_ms) {
	XFlush(m_display);
	pollfd p = {ConnectionNumber(m_display), POLLIN, 0};
	return poll(&p, 1, timeout_ms) > 0;
}

X11Image::X11Image(X11Screen* screen) : m_screen(screen), m_image(nullptr), m_attached(false) {
	m_shm.shmid = -1;
	m_shm.shmaddr = (char*) -1;
}

X11Image::~X11Image() {
	Free();
}

bool X11Image::Ensure(unsigned int width, unsigned int height, bool* use_shm) {
	if(m_image != nullptr && (unsigned int) m_image->width == width && (unsigned int) m_image->height == height)
		return true;
	Free();
	Display* dpy = m_screen->m_display;
	if(*use_shm) {
		m_image = XShmCreateImage(dpy, m_screen->m_visual, m_screen->m_depth, ZPixmap, nullptr, &m_shm, width, height);
		if(m_image != nullptr) {
			m_shm.shmid = shmget(IPC_PRIVATE, (size_t) m_image->bytes_per_line * height, IPC_CREAT | 0600);
			if(m_shm.shmid != -1) {
				m_shm.shmaddr = (char*) shmat(m_shm.shmid, nullptr, 0);
				m_shm.readOnly = False;
				if(m_shm.shmaddr != (char*) -1) {
					m_image->data = m_shm.shmaddr;
					X11Screen::InstallErrorHandler();
					unsigned int errors = m_screen->m_error_count;
					// Attaching fails on a server on another machine: then plain images are used.
					if(XShmAttach(dpy, &m_shm)) {
						XSync(dpy, False);
						if(m_screen->m_error_count == errors) {
							m_attached = true;
							// The segment goes away by itself once both sides have detached.
							shmctl(m_shm.shmid, IPC_RMID, nullptr);
							return true;
						}
					}
				}
			}
			Free();
		}
		*use_shm = false;
	}
	size_t size = (size_t) width * height * 4;
	char* data = (char*) malloc(std::max<size_t>(size, 1));
	if(data == nullptr)
		return false;
	m_image = XCreateImage(dpy, m_screen->m_visual, m_screen->m_depth, ZPixmap, 0, data, width, height, 32, width * 4);
	if(m_image == nullptr) {
		free(data);
		return false;
	}
	return true;
}

void X11Image::Free() {
	if(m_attached) {
		XShmDetach(m_screen->m_display, &m_shm);
		XSync(m_screen->m_display, False);
		m_attached = false;
	}
	bool shm_image = (m_shm.shmid != -1);
	if(m_shm.shmaddr != (char*) -1) {
		shmdt(m_shm.shmaddr);
		m_shm.shmaddr = (char*) -1;
	}
	if(m_shm.shmid != -1) {
		shmctl(m_shm.shmid, IPC_RMID, nullptr);
		m_shm.shmid = -1;
	}
	if(m_image != nullptr) {
		if(shm_image || m_image->obdata != nullptr)
			m_image->data = nullptr; // shared memory, not ours to free()
		XDestroyImage(m_image);
		m_image = nullptr;
	}
}

bool X11Image::Read(int32_t x, int32_t y) {
	X11Screen::InstallErrorHandler();
	unsigned int errors = m_screen->m_error_count;
	bool ok;
	if(m_attached) {
		ok = XShmGetImage(m_screen->m_display, m_screen->m_root, m_image, x, y, AllPlanes);
	} else {
		ok = XGetSubImage(m_screen->m_display, m_screen->m_root, x, y, m_image->width, m_image->height, AllPlanes, ZPixmap,
						  m_image, 0, 0) != nullptr;
	}
	return ok && m_screen->m_error_count == errors;
}

ScreenImage X11Image::GetView() {
	if(m_image == nullptr)
		return {nullptr, 0, 0, 0};
	return {(uint8_t*) m_image->data, m_image->bytes_per_line, (unsigned int) m_image->width, (unsigned int) m_image->height};
}

X11Grabber::X11Grabber(X11Screen* screen) : m_screen(screen), m_image(screen), m_use_shm(screen->m_has_shm) {}

bool X11Grabber::Prepare(unsigned int width, unsigned int height) {
	return m_image.Ensure(width, height, &m_use_shm);
}

bool X11Grabber::Grab(int32_t x, int32_t y) {
	bool ok = m_image.Read(x, y);
	// Events that came with the reply must not pile up while nobody else reads them.
	m_screen->ProcessEvents();
	return ok;
}

ScreenImage X11Grabber::GetImage() {
	return m_image.GetView();
}

X11Duplicator::X11Duplicator(X11Screen* screen, const ScreenRect& rect)
	: m_screen(screen), m_rect(rect), m_image(screen), m_damage(0), m_dirty(true), m_has_image(false) {
	m_screen->m_duplicators.push_back(this);
}

X11Duplicator::~X11Duplicator() {
	if(m_damage != 0) {
		XDamageDestroy(m_screen->m_display, m_damage);
		XSync(m_screen->m_display, False);
	}
	auto& list = m_screen->m_duplicators;
	list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::unique_ptr<X11Duplicator> X11Duplicator::Create(X11Screen* screen, const ScreenRect& rect, QString* error) {
	std::unique_ptr<X11Duplicator> duplicator = std::make_unique<X11Duplicator>(screen, rect);
	bool use_shm = screen->m_has_shm;
	if(!duplicator->m_image.Ensure(rect.x2 - rect.x1, rect.y2 - rect.y1, &use_shm)) {
		*error = Tr("Can't allocate the monitor image.");
		return nullptr;
	}
	X11Screen::InstallErrorHandler();
	unsigned int errors = screen->m_error_count;
	// The bounding box of all damage since the last subtraction, reported whenever it grows: enough to
	// tell whether this monitor changed, and few events however busy the screen is.
	duplicator->m_damage = XDamageCreate(screen->m_display, screen->m_root, XDamageReportBoundingBox);
	XSync(screen->m_display, False);
	if(screen->m_error_count != errors) {
		duplicator->m_damage = 0;
		*error = Tr("Can't create the damage object of the root window.");
		return nullptr;
	}
	return duplicator;
}

void X11Duplicator::OnDamage(const XDamageNotifyEvent& event) {
	ScreenRect area = {event.area.x, event.area.y, event.area.x + event.area.width, event.area.y + event.area.height};
	if(area.Overlaps(m_rect))
		m_dirty = true;
}

ScreenDuplicator::AcquireResult X11Duplicator::Acquire(unsigned int timeout_ms) {
	m_screen->ProcessEvents();
	if(!m_dirty && timeout_ms != 0) {
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		for( ; ; ) {
			auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
			if(remaining <= 0)
				break;
			m_screen->WaitForEvents((int) remaining);
			m_screen->ProcessEvents();
			if(m_dirty)
				break;
		}
	}
	if(!m_dirty)
		return AcquireResult::NO_NEW_IMAGE;
	X11Screen::InstallErrorHandler();
	unsigned int errors = m_screen->m_error_count;
	// Cleared before reading, so that a change during the read shows up as new damage.
	XDamageSubtract(m_screen->m_display, m_damage, 0, 0);
	m_dirty = false;
	if(!m_image.Read(m_rect.x1, m_rect.y1) || m_screen->m_error_count != errors)
		return AcquireResult::LOST;
	m_has_image = true;
	return AcquireResult::NEW_IMAGE;
}

std::unique_ptr<ScreenPlatform> CreateScreenPlatform(QString* error) {
	return X11Screen::Open(nullptr, error);
}

}
