#pragma once

#include <cstdint>
#include <string>

struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_surface;
struct wp_presentation;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;

// The stimulus's flash on a Wayland compositor: a full-screen surface of shared-memory white or black.
// A flash is dated by the compositor's own report of when it reached the screen (presentation time)
// where it gives one soon, else by the round trip in which it took the new content.
class WaylandFlasher {
private:
	wl_display* m_display = nullptr;
	wl_registry* m_registry = nullptr;
	wl_compositor* m_compositor = nullptr;
	wl_shm* m_shm = nullptr;
	xdg_wm_base* m_wm_base = nullptr;
	wp_presentation* m_presentation = nullptr;
	wl_surface* m_surface = nullptr;
	xdg_surface* m_xdg_surface = nullptr;
	xdg_toplevel* m_toplevel = nullptr;
	wl_buffer* m_white = nullptr, *m_black = nullptr;
	int m_width = 0, m_height = 0;
	bool m_configured = false, m_closed = false;
	bool m_monotonic = true;

public:
	~WaylandFlasher();
	// Connects to $WAYLAND_DISPLAY and shows the black surface. False with the reason in `error`.
	bool Open(std::string* error);
	// Shows white or black. `before_us` and `after_us` (CLOCK_MONOTONIC) bracket the moment it was shown:
	// both the presentation time when the compositor reports it within 100 ms, else the round trip.
	bool Show(bool white, int64_t* before_us, int64_t* after_us);

	// For the protocol's listeners.
	void OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
	void OnConfigure(int width, int height);
	void OnConfigured(xdg_surface* surface, uint32_t serial);
	void OnClock(uint32_t clock);
	void OnClose() { m_closed = true; }

private:
	wl_buffer* MakeBuffer(uint8_t value);
};
