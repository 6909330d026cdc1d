// Loaded into the portal's wlroots back-end by scripts/wayland-session.sh. Version 0.7 of that back-end
// refuses to cast unless the compositor's screen copy names a DMA-BUF format next to the shared-memory
// one, which a compositor that draws in memory (a headless session without a GPU) never does. This
// names the shared-memory format there too, just before the frame's "buffer done"; without a GPU the
// back-end can't make DMA-BUFs anyway and sends its images in shared memory.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
struct zwlr_screencopy_frame_v1;
const char* wl_proxy_get_class(struct wl_proxy* proxy);
uint32_t wl_proxy_get_version(struct wl_proxy* proxy);

// The frame's events, in the protocol's order (version 3).
struct frame_listener {
	void (*buffer)(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
	void (*flags)(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t flags);
	void (*ready)(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t tv_sec_hi, uint32_t tv_sec_lo, uint32_t tv_nsec);
	void (*failed)(void* data, struct zwlr_screencopy_frame_v1* frame);
	void (*damage)(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
	void (*linux_dmabuf)(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width, uint32_t height);
	void (*buffer_done)(void* data, struct zwlr_screencopy_frame_v1* frame);
};

// The frames' own listeners (frames live for one copy; a slot is reused round-robin).
struct frame {
	const struct frame_listener* listener;
	void* data;
	uint32_t format, width, height;
	int has_shm, has_dmabuf;
};
static struct frame g_frames[64];
static size_t g_next_frame;

// wl_shm's two 32-bit formats have codes of their own; the others are their DRM codes already.
static uint32_t DrmFormat(uint32_t shm_format) {
	if(shm_format == 0)
		return 0x34325241; // ARGB8888
	if(shm_format == 1)
		return 0x34325258; // XRGB8888
	return shm_format;
}

static void OnBuffer(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
	struct frame* frame = data;
	frame->format = DrmFormat(format);
	frame->width = width;
	frame->height = height;
	frame->has_shm = 1;
	frame->listener->buffer(frame->data, f, format, width, height, stride);
}
static void OnFlags(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t flags) {
	struct frame* frame = data;
	frame->listener->flags(frame->data, f, flags);
}
static void OnReady(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t hi, uint32_t lo, uint32_t nsec) {
	struct frame* frame = data;
	frame->listener->ready(frame->data, f, hi, lo, nsec);
}
static void OnFailed(void* data, struct zwlr_screencopy_frame_v1* f) {
	struct frame* frame = data;
	frame->listener->failed(frame->data, f);
}
static void OnDamage(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
	struct frame* frame = data;
	frame->listener->damage(frame->data, f, x, y, width, height);
}
static void OnLinuxDmabuf(void* data, struct zwlr_screencopy_frame_v1* f, uint32_t format, uint32_t width, uint32_t height) {
	struct frame* frame = data;
	frame->has_dmabuf = 1;
	frame->listener->linux_dmabuf(frame->data, f, format, width, height);
}
static void OnBufferDone(void* data, struct zwlr_screencopy_frame_v1* f) {
	struct frame* frame = data;
	if(frame->has_shm && !frame->has_dmabuf)
		frame->listener->linux_dmabuf(frame->data, f, frame->format, frame->width, frame->height);
	frame->listener->buffer_done(frame->data, f);
}

static const struct frame_listener g_wrapper = {OnBuffer, OnFlags, OnReady, OnFailed, OnDamage, OnLinuxDmabuf, OnBufferDone};

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
	static int (*real)(struct wl_proxy*, void (**)(void), void*);
	if(real == NULL)
		real = (int (*)(struct wl_proxy*, void (**)(void), void*)) dlsym(RTLD_NEXT, "wl_proxy_add_listener");
	if(strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0 || wl_proxy_get_version(proxy) < 3)
		return real(proxy, implementation, data);
	struct frame* frame = &g_frames[g_next_frame++ % (sizeof(g_frames) / sizeof(g_frames[0]))];
	memset(frame, 0, sizeof(*frame));
	frame->listener = (const struct frame_listener*) implementation;
	frame->data = data;
	return real(proxy, (void (**)(void)) &g_wrapper, frame);
}
