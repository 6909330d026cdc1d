/*
 * Drives a full-screen Wayland surface that flips between two prebuilt shared-memory buffers, one
 * with every byte 255 and one with every byte 0. Open connects, binds four globals through the
 * registry listener, creates an xdg toplevel and waits for configure events to give it a size. It
 * then builds both buffers, requires the presentation clock to be CLOCK_MONOTONIC, and shows
 * black. Show attaches a buffer, commits, and times a round trip, then waits up to 100 ms for
 * presentation feedback to replace those times. The listener tables cast their user data back to
 * the WaylandFlasher, or to the Feedback record of one Show call.
 */
#include "WaylandFlasher.h"

#include "presentation-time-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

int64_t NowMicroseconds() {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	// Seconds are scaled to microseconds and nanoseconds are truncated: 3 s and 2500000 ns give
	// 3002500.
	return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

const wl_registry_listener REGISTRY = {
	[](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
		((WaylandFlasher*) data)->OnGlobal(registry, name, interface, version);
	},
	[](void*, wl_registry*, uint32_t) {},
};
const xdg_wm_base_listener WM_BASE = {
	[](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); },
};
const xdg_surface_listener XDG_SURFACE = {
	[](void* data, xdg_surface* surface, uint32_t serial) { ((WaylandFlasher*) data)->OnConfigured(surface, serial); },
};
const xdg_toplevel_listener TOPLEVEL = {
	[](void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) { ((WaylandFlasher*) data)->OnConfigure(width, height); },
	[](void* data, xdg_toplevel*) { ((WaylandFlasher*) data)->OnClose(); },
	[](void*, xdg_toplevel*, int32_t, int32_t) {},
	[](void*, xdg_toplevel*, wl_array*) {},
};
const wp_presentation_listener PRESENTATION = {
	[](void* data, wp_presentation*, uint32_t clock) { ((WaylandFlasher*) data)->OnClock(clock); },
};

// What became of one presented frame.
struct Feedback {
	bool done = false;
	int64_t presented_us = 0;
};
const wp_presentation_feedback_listener FEEDBACK = {
	[](void*, struct wp_presentation_feedback*, wl_output*) {},
	[](void* data, struct wp_presentation_feedback* feedback, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec, uint32_t, uint32_t, uint32_t,
	   uint32_t) {
		Feedback* f = (Feedback*) data;
		// The 64-bit second count arrives split into halves: sec_hi 0, sec_lo 5 and nsec 1500 give
		// 5000001.
		f->presented_us = int64_t((uint64_t(sec_hi) << 32) | sec_lo) * 1000000 + nsec / 1000;
		f->done = true;
		wp_presentation_feedback_destroy(feedback);
	},
	[](void* data, struct wp_presentation_feedback* feedback) {
		((Feedback*) data)->done = true;
		// A discarded frame still counts as done, but presented_us stays 0, so Show keeps its
		// round-trip times.
		wp_presentation_feedback_destroy(feedback);
	},
};

}

WaylandFlasher::~WaylandFlasher() {
	// A failed connect leaves every other object null, so there is nothing to release.
	if(m_display == nullptr)
		return;
	for(wl_buffer* buffer : {m_white, m_black}) {
		if(buffer != nullptr)
			wl_buffer_destroy(buffer);
	}
	if(m_toplevel != nullptr)
		xdg_toplevel_destroy(m_toplevel);
	if(m_xdg_surface != nullptr)
		xdg_surface_destroy(m_xdg_surface);
	if(m_surface != nullptr)
		wl_surface_destroy(m_surface);
	wl_display_disconnect(m_display);
}

void WaylandFlasher::OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
	// Each interface is bound at a fixed version, and the advertised version is ignored.
	if(strcmp(interface, wl_compositor_interface.name) == 0)
		m_compositor = (wl_compositor*) wl_registry_bind(registry, name, &wl_compositor_interface, 4);
	else if(strcmp(interface, wl_shm_interface.name) == 0)
		m_shm = (wl_shm*) wl_registry_bind(registry, name, &wl_shm_interface, 1);
	else if(strcmp(interface, xdg_wm_base_interface.name) == 0)
		m_wm_base = (xdg_wm_base*) wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
	else if(strcmp(interface, wp_presentation_interface.name) == 0)
		m_presentation = (wp_presentation*) wl_registry_bind(registry, name, &wp_presentation_interface, 1);
}

void WaylandFlasher::OnConfigure(int width, int height) {
	// A zero size leaves the choice to the client, so the previous size is kept.
	if(width > 0 && height > 0) {
		m_width = width;
		m_height = height;
	}
}

void WaylandFlasher::OnConfigured(xdg_surface* surface, uint32_t serial) {
	// The ack must come before the next commit, and m_configured ends Open's dispatch loops.
	xdg_surface_ack_configure(surface, serial);
	m_configured = true;
}

void WaylandFlasher::OnClock(uint32_t clock) {
	// Presentation times are compared with NowMicroseconds, which reads CLOCK_MONOTONIC, so Open
	// rejects any other clock.
	m_monotonic = (clock == CLOCK_MONOTONIC);
}

wl_buffer* WaylandFlasher::MakeBuffer(uint8_t value) {
	// XRGB8888 uses 4 bytes per pixel: 1920x1080 gives a stride of 7680 and a size of 8294400.
	int stride = m_width * 4, size = stride * m_height;
	int fd = memfd_create("vistrel-flash", MFD_CLOEXEC);
	if(fd < 0 || ftruncate(fd, size) != 0) {
		if(fd >= 0)
			close(fd);
		return nullptr;
	}
	void* pixels = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if(pixels == MAP_FAILED) {
		close(fd);
		return nullptr;
	}
	// Filling every byte makes 255 white and 0 black, since the X byte is ignored.
	memset(pixels, value, size_t(size));
	munmap(pixels, size_t(size));
	wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, size);
	wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, m_width, m_height, stride, WL_SHM_FORMAT_XRGB8888);
	// The buffer stays valid after its pool proxy is destroyed and the descriptor is closed.
	wl_shm_pool_destroy(pool);
	close(fd);
	return buffer;
}

bool WaylandFlasher::Open(std::string* error) {
	m_display = wl_display_connect(nullptr);
	if(m_display == nullptr) {
		*error = "cannot connect to the Wayland compositor";
		return false;
	}
	m_registry = wl_display_get_registry(m_display);
	wl_registry_add_listener(m_registry, &REGISTRY, this);
	// After the round trip, OnGlobal has seen every global announced so far.
	wl_display_roundtrip(m_display);
	if(m_compositor == nullptr || m_shm == nullptr || m_wm_base == nullptr || m_presentation == nullptr) {
		*error = "the compositor lacks wl_compositor, wl_shm, xdg_wm_base or wp_presentation";
		return false;
	}
	xdg_wm_base_add_listener(m_wm_base, &WM_BASE, this);
	wp_presentation_add_listener(m_presentation, &PRESENTATION, this);
	m_surface = wl_compositor_create_surface(m_compositor);
	m_xdg_surface = xdg_wm_base_get_xdg_surface(m_wm_base, m_surface);
	xdg_surface_add_listener(m_xdg_surface, &XDG_SURFACE, this);
	m_toplevel = xdg_surface_get_toplevel(m_xdg_surface);
	xdg_toplevel_add_listener(m_toplevel, &TOPLEVEL, this);
	xdg_toplevel_set_title(m_toplevel, "vistrel-test-fullscreen sync stimulus");
	xdg_toplevel_set_fullscreen(m_toplevel, nullptr);
	wl_surface_commit(m_surface);
	// Dispatches until the first configure arrives, the toplevel is closed, or the connection
	// fails.
	while(!m_configured && !m_closed && wl_display_dispatch(m_display) >= 0) {}
	// A compositor may make the surface full-screen only once it shows something: a small black one first.
	for(int attempt = 0; attempt < 2 && m_configured && (m_width <= 0 || m_height <= 0); ++attempt) {
		// MakeBuffer reads m_width and m_height, so they are set to 64 for the placeholder and
		// reset to 0, so that only a new configure can supply the size.
		m_width = m_height = 64;
		wl_buffer* first = MakeBuffer(0);
		m_width = m_height = 0;
		m_configured = false;
		wl_surface_attach(m_surface, first, 0, 0);
		wl_surface_commit(m_surface);
		while(!m_configured && !m_closed && wl_display_dispatch(m_display) >= 0) {}
		// If MakeBuffer failed, a null buffer was attached and there is nothing to destroy.
		if(first != nullptr)
			wl_buffer_destroy(first);
	}
	if(!m_configured || m_width <= 0 || m_height <= 0) {
		*error = "the compositor gave the surface no size";
		return false;
	}
	m_white = MakeBuffer(255);
	m_black = MakeBuffer(0);
	if(m_white == nullptr || m_black == nullptr) {
		*error = "cannot make the surface's buffers";
		return false;
	}
	if(!m_monotonic) {
		*error = "the compositor's presentation clock is not CLOCK_MONOTONIC";
		return false;
	}
	int64_t before, after;
	// Black is the initial frame, and its times are discarded.
	return Show(false, &before, &after);
}

bool WaylandFlasher::Show(bool white, int64_t* before_us, int64_t* after_us) {
	Feedback feedback;
	// The feedback listener writes into the local Feedback, so this request must not outlive the
	// call.
	struct wp_presentation_feedback* request = wp_presentation_feedback(m_presentation, m_surface);
	wp_presentation_feedback_add_listener(request, &FEEDBACK, &feedback);
	wl_surface_attach(m_surface, white? m_white : m_black, 0, 0);
	wl_surface_damage_buffer(m_surface, 0, 0, m_width, m_height);
	wl_surface_commit(m_surface);
	// The compositor has taken the new content when the round trip returns, as XSync says on X11.
	*before_us = NowMicroseconds();
	if(wl_display_roundtrip(m_display) < 0)
		return false;
	*after_us = NowMicroseconds();
	// When it reached the screen, if the compositor says so soon.
	int64_t deadline = *after_us + 100000;
	while(!feedback.done) {
		// The queue must be empty before reading, so pending events are dispatched until
		// prepare_read succeeds.
		while(wl_display_prepare_read(m_display) != 0)
			wl_display_dispatch_pending(m_display);
		wl_display_flush(m_display);
		int64_t left = deadline - NowMicroseconds();
		pollfd p = {wl_display_get_fd(m_display), POLLIN, 0};
		// One extra millisecond rounds the wait up: 2500 µs left gives 3 ms.
		if(left > 0 && poll(&p, 1, int(left / 1000) + 1) > 0) {
			wl_display_read_events(m_display);
		} else {
			// A deadline that has passed, a timeout or a poll error abandons the read and stops
			// waiting.
			wl_display_cancel_read(m_display);
			break;
		}
		wl_display_dispatch_pending(m_display);
	}
	if(!feedback.done) {
		// The listener must not write into this frame's record any more.
		wp_presentation_feedback_destroy(request);
	} else if(feedback.presented_us != 0) {
		*before_us = *after_us = feedback.presented_us;
	}
	// Success does not depend on feedback arriving, because the round-trip times remain as the
	// fallback.
	return true;
}
