/*
 * Receives a screen cast from a PipeWire node over a given descriptor, on PipeWire's own thread
 * loop. OnProcess keeps only the newest buffer as m_held and adds each image's damage to the
 * m_stale set of every registered PipeWireDuplicator. On the caller's thread, each duplicator's
 * Acquire copies the stale parts of the held image into its own BGRA pixels. PipeWireGrabber crops
 * any rectangle out of a duplicator of the whole monitor and paints the rest black. State shared
 * between the two threads (held buffer, format, cursor, lost flag, duplicator list) is touched
 * under the loop lock, taken through LoopLock. The end of the stream, its node or the connection
 * sets m_lost once and calls the lost handler.
 */
#include "platform/PipeWireScreen.h"

#include "platform/Clock.h"

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace Platform {

namespace {

// Room for a cursor of up to this many pixels a side in the cursor metadata.
constexpr unsigned int MAX_CURSOR_SIZE = 256;
// Bytes of a cursor metadata block: the cursor header, the bitmap header and 4 bytes per pixel, so
// 64×64 needs both headers plus 16384.
constexpr size_t CursorMetaSize(unsigned int width, unsigned int height) {
	return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(width) * height * 4;
}

// Images stamped further than this from their arrival are not stamped with the producer's clock
// (which then can't be the monotonic clock).
constexpr int64_t MAX_STAMP_DISTANCE = 1000000;

// Of the four formats offered in Open, only these two put red in the first byte; BGRx and BGRA
// already match the order the copies produce.
bool IsRedFirst(uint32_t format) {
	return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// Copies `pixels` pixels of 32-bit RGB into BGRA order.
void CopyRow(uint8_t* to, const uint8_t* from, size_t pixels, bool red_first) {
	// Blue-first formats are already in BGRA order, so the row is copied as it is, including
	// BGRx's fourth byte.
	if(!red_first) {
		memcpy(to, from, pixels * 4);
		return;
	}
	for(size_t i = 0; i < pixels; ++i) {
		// Swaps bytes 0 and 2 of each pixel, so RGBA 10,20,30,255 becomes 30,20,10,255.
		to[0] = from[2];
		to[1] = from[1];
		to[2] = from[0];
		to[3] = from[3];
		to += 4;
		from += 4;
	}
}

// A stream that may be waited for: the thread loop's lock is held around every use.
class LoopLock {
private:
	pw_thread_loop* m_loop;
public:
	// While this lock is held, the loop thread's callbacks (OnProcess and the others) can't run,
	// so the shared fields stay consistent.
	explicit LoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
	~LoopLock() { pw_thread_loop_unlock(m_loop); }
	LoopLock(const LoopLock&) = delete;
	LoopLock& operator=(const LoopLock&) = delete;
	// Waits for a signal at most until `deadline` (MonotonicMicroseconds). False once it has passed.
	bool WaitUntil(int64_t deadline) {
		// Microseconds still left; the call below turns them into nanoseconds past the loop's
		// clock to get an absolute time.
		int64_t left = deadline - MonotonicMicroseconds();
		if(left <= 0)
			return false;
		timespec abstime;
		pw_thread_loop_get_time(m_loop, &abstime, left * 1000);
		// The lock is released during the wait and taken again afterwards. A signal, a timeout and
		// a spurious wake-up all return true, so callers re-check their condition and stop only
		// when a later call returns false.
		pw_thread_loop_timed_wait_full(m_loop, &abstime);
		return true;
	}
};

}

// The buffers' data as the stream hands it, and where the held image is.
struct HeldImage {
	// Start of the top row, with the chunk's offset already applied.
	const uint8_t* data;
	// Bytes from one row to the next.
	int stride;
	unsigned int width, height;
	bool red_first;
};

namespace {

// Checks the first data plane of a buffer against the negotiated format and, if every row lies
// inside the mapped memory, points `image` at it. No pixels are copied, so the image can be read
// only while the buffer stays dequeued.
bool ReadImage(pw_buffer* buffer, const spa_video_info_raw& format, HeldImage* image) {
	spa_buffer* b = buffer->buffer;
	if(b->n_datas < 1 || b->datas[0].data == nullptr || b->datas[0].chunk == nullptr)
		return false;
	const spa_data& d = b->datas[0];
	if(d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
		return false;
	spa_meta_header* header = (spa_meta_header*) spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header));
	if(header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0)
		return false;
	// A stride of 0 is taken to mean tightly packed rows: a width of 1920 gives 7680 bytes.
	int stride = (d.chunk->stride != 0)? d.chunk->stride : int(format.size.width * 4);
	// Rows top-down, and all of them inside the buffer.
	if(format.size.width == 0 || format.size.height == 0 || stride < 0 || uint64_t(stride) < uint64_t(format.size.width) * 4)
		return false;
	// The last row needs only width*4 bytes, not a full stride: 1080 rows at stride 7680 need
	// 7680*1079+7680 bytes.
	uint64_t needed = uint64_t(stride) * (format.size.height - 1) + uint64_t(format.size.width) * 4;
	// The check is written as a subtraction so that offset plus needed cannot overflow.
	if(d.chunk->offset > d.maxsize || needed > d.maxsize - d.chunk->offset)
		return false;
	image->data = (const uint8_t*) d.data + d.chunk->offset;
	image->stride = stride;
	image->width = format.size.width;
	image->height = format.size.height;
	image->red_first = IsRedFirst(format.format);
	return true;
}

}

// Fields start empty so that Close, run by the destructor, can tear down a screen that Open left
// half built.
PipeWireScreen::PipeWireScreen() {
	m_loop = nullptr;
	m_context = nullptr;
	m_core = nullptr;
	m_stream = nullptr;
	m_registry = nullptr;
	m_node_id = 0;
	m_core_listener = {};
	m_stream_listener = {};
	m_registry_listener = {};
	m_format = {};
	m_format_known = false;
	m_held = nullptr;
	m_held_time = 0;
	m_rect = {0, 0, 0, 0};
	m_lost = false;
	m_cursor_visible = false;
	m_cursor_has_metadata = false;
	m_cursor_x = 0;
	m_cursor_y = 0;
	m_cursor_width = 0;
	m_cursor_height = 0;
	m_cursor_hotspot_x = 0;
	m_cursor_hotspot_y = 0;
	m_cursor_shapes = 0;
	m_cursor_copy_shape = 0;
}

PipeWireScreen::~PipeWireScreen() {
	Close();
}

// Tears down in the reverse order of Open. Stream, registry and core go first, under the loop lock
// so that no callback runs meanwhile. The loop thread is stopped before the context and the loop
// are destroyed, and pw_deinit balances the pw_init of Open.
void PipeWireScreen::Close() {
	if(m_loop != nullptr) {
		{
			LoopLock lock(m_loop);
			if(m_stream != nullptr) {
				// The held buffer goes back with the stream.
				m_held = nullptr;
				pw_stream_disconnect(m_stream);
				pw_stream_destroy(m_stream);
				m_stream = nullptr;
			}
			if(m_registry != nullptr) {
				spa_hook_remove(&m_registry_listener);
				pw_proxy_destroy((pw_proxy*) m_registry);
				m_registry = nullptr;
			}
			if(m_core != nullptr) {
				spa_hook_remove(&m_core_listener);
				pw_core_disconnect(m_core);
				m_core = nullptr;
			}
		}
		// Stopped outside the lock, since stopping joins the loop thread, which may be waiting for
		// that lock.
		pw_thread_loop_stop(m_loop);
	}
	if(m_context != nullptr) {
		pw_context_destroy(m_context);
		m_context = nullptr;
	}
	if(m_loop != nullptr) {
		pw_thread_loop_destroy(m_loop);
		m_loop = nullptr;
		pw_deinit();
	}
}

// Owns `fd` in every case: it is closed here on the early failures and owned by the core after
// pw_context_connect_fd. A screen is returned only once it holds a first image. On failure `error`
// is set, and the destructor closes the partly built screen.
std::unique_ptr<PipeWireScreen> PipeWireScreen::Open(int fd, uint32_t node_id, std::function<void()> on_lost, UserText* error) {
	pw_init(nullptr, nullptr);
	std::unique_ptr<PipeWireScreen> screen(new PipeWireScreen());
	screen->m_on_lost = std::move(on_lost);
	screen->m_loop = pw_thread_loop_new("vistrel-cast", nullptr);
	if(screen->m_loop == nullptr) {
		pw_deinit();
		close(fd);
		*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "Can't start PipeWire's thread (%1)."), {strerror(errno)}};
		return nullptr;
	}
	screen->m_context = pw_context_new(pw_thread_loop_get_loop(screen->m_loop), nullptr, 0);
	if(screen->m_context == nullptr || pw_thread_loop_start(screen->m_loop) < 0) {
		close(fd);
		*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "Can't start PipeWire's thread (%1)."), {strerror(errno)}};
		return nullptr;
	}

	// The event tables are static because they hold only function pointers; each listener passes
	// its own screen as `data`.
	static const pw_stream_events stream_events = [] {
		pw_stream_events events = {};
		events.version = PW_VERSION_STREAM_EVENTS;
		events.state_changed = &PipeWireScreen::OnStateChanged;
		events.param_changed = &PipeWireScreen::OnParamChanged;
		// Runs on the loop thread. A buffer the stream takes away stops being the held one, so
		// Acquire never reads from a removed buffer.
		events.remove_buffer = [](void* data, pw_buffer* buffer) {
			PipeWireScreen* self = (PipeWireScreen*) data;
			if(self->m_held == buffer)
				self->m_held = nullptr;
		};
		events.process = &PipeWireScreen::OnProcess;
		return events;
	}();
	static const pw_core_events core_events = [] {
		pw_core_events events = {};
		events.version = PW_VERSION_CORE_EVENTS;
		events.error = &PipeWireScreen::OnCoreError;
		return events;
	}();

	// The lock is held from here through the wait below. WaitUntil releases it while waiting, so
	// the loop thread can run OnParamChanged and OnProcess.
	LoopLock lock(screen->m_loop);
	// The core owns the descriptor from here on, also when connecting fails.
	screen->m_core = pw_context_connect_fd(screen->m_context, fd, nullptr, 0);
	if(screen->m_core == nullptr) {
		*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "Can't connect to PipeWire for the screen cast (%1)."), {strerror(errno)}};
		return nullptr;
	}
	pw_core_add_listener(screen->m_core, &screen->m_core_listener, &core_events, screen.get());
	static const pw_registry_events registry_events = [] {
		pw_registry_events events = {};
		events.version = PW_VERSION_REGISTRY_EVENTS;
		events.global_remove = &PipeWireScreen::OnGlobalRemoved;
		return events;
	}();
	screen->m_node_id = node_id;
	// The registry reports removed globals, and OnGlobalRemoved marks the screen lost when the
	// cast's node goes. Without a registry, only the stream's state and core errors reveal that.
	screen->m_registry = pw_core_get_registry(screen->m_core, PW_VERSION_REGISTRY, 0);
	if(screen->m_registry != nullptr)
		pw_registry_add_listener(screen->m_registry, &screen->m_registry_listener, &registry_events, screen.get());
	screen->m_stream = pw_stream_new(screen->m_core, "Vistrel screen cast",
									 pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
													   PW_KEY_MEDIA_ROLE, "Screen", nullptr));
	if(screen->m_stream == nullptr) {
		*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "Can't create a PipeWire stream for the screen cast (%1)."), {strerror(errno)}};
		return nullptr;
	}
	pw_stream_add_listener(screen->m_stream, &screen->m_stream_listener, &stream_events, screen.get());

	// 32-bit RGB in any of the orders the copy handles, any size and rate.
	uint8_t pod_buffer[1024];
	spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof(pod_buffer));
	// Ranges offered to the producer; the size and rate it picks arrive in OnParamChanged.
	spa_rectangle size_default = {1920, 1080}, size_min = {1, 1}, size_max = {16384, 16384};
	spa_fraction rate_default = {60, 1}, rate_min = {0, 1}, rate_max = {1000, 1};
	const spa_pod* params[1];
	// BGRx appears twice because, in an enum choice, the first value is the default and the rest
	// are the alternatives.
	params[0] = (const spa_pod*) spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
		SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
		SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
		SPA_FORMAT_VIDEO_format, SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
													SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
		SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
		SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max));
	// AUTOCONNECT links the stream to `node_id`, and MAP_BUFFERS makes the stream map buffer
	// memory, so datas[0].data is a usable pointer in ReadImage.
	if(pw_stream_connect(screen->m_stream, PW_DIRECTION_INPUT, node_id,
						 pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1) < 0) {
		*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "Can't connect to the screen cast's PipeWire stream (%1)."), {strerror(errno)}};
		return nullptr;
	}

	// Each wake-up (an image, a loss or a spurious one) re-checks both conditions until the
	// deadline passes.
	int64_t deadline = MonotonicMicroseconds() + int64_t(FIRST_IMAGE_TIMEOUT_MS) * 1000;
	while(screen->m_held == nullptr && !screen->m_lost) {
		if(!lock.WaitUntil(deadline)) {
			*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "The screen cast sent no image within %1 seconds."),
					  {std::to_string(FIRST_IMAGE_TIMEOUT_MS / 1000)}};
			return nullptr;
		}
	}
	if(screen->m_lost) {
		*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "The screen cast's PipeWire stream ended before it sent an image."), {}};
		return nullptr;
	}
	return screen;
}

void PipeWireScreen::OnCoreError(void* data, uint32_t id, int, int res, const char*) {
	PipeWireScreen* self = (PipeWireScreen*) data;
	// An error of the connection itself (the remote went away) ends everything; others are the stream's
	// and come again as its state.
	if(id == PW_ID_CORE && res == -EPIPE)
		self->MarkLost();
}

// An error or a return to unconnected ends the cast; other states leave it running.
void PipeWireScreen::OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
	PipeWireScreen* self = (PipeWireScreen*) data;
	if(state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
		self->MarkLost();
}

void PipeWireScreen::OnGlobalRemoved(void* data, uint32_t id) {
	PipeWireScreen* self = (PipeWireScreen*) data;
	if(id == self->m_node_id)
		self->MarkLost();
}

// Acts only once. It wakes every waiter in Open and Acquire and calls the lost handler with the
// loop lock held, on the loop thread or on the thread that called End.
void PipeWireScreen::MarkLost() {
	if(m_lost)
		return;
	m_lost = true;
	pw_thread_loop_signal(m_loop, false);
	if(m_on_lost)
		m_on_lost();
}

// Takes the negotiated format, marks every duplicator's area stale, and then asks for buffers and
// metadata.
void PipeWireScreen::OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
	PipeWireScreen* self = (PipeWireScreen*) data;
	if(param == nullptr || id != SPA_PARAM_Format)
		return;
	uint32_t media_type, media_subtype;
	if(spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video
			|| media_subtype != SPA_MEDIA_SUBTYPE_raw)
		return;
	spa_video_info_raw format = {};
	if(spa_format_video_raw_parse(param, &format) < 0)
		return;
	self->m_format = format;
	self->m_format_known = true;
	// Only the first format sets the rectangle. A later size change keeps it, and CopyFromHeld
	// blacks out whatever the new image doesn't cover.
	if(self->m_rect.IsEmpty())
		self->m_rect = {0, 0, int32_t(format.size.width), int32_t(format.size.height)};
	// A new size: everything is read again (parts the image no longer covers become black).
	for(PipeWireDuplicator* duplicator : self->m_duplicators)
		duplicator->m_stale.Add(self->m_rect);

	// Shared memory (mapped by the stream), and the metadata the images may carry.
	uint8_t pod_buffer[1024];
	spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof(pod_buffer));
	const spa_pod* params[4];
	// One buffer is always held here (the newest image): with only two the producer would often find
	// none free and skip a change, which on a still screen is not sent again.
	params[0] = (const spa_pod*) spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
		SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 3, 16),
		SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
	// The header carries the corruption flag that ReadImage checks and the timestamp that
	// OnProcess uses.
	params[1] = (const spa_pod*) spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
		SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
		SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)));
	// From 1 to 16 damage regions per image, 16 by default.
	params[2] = (const spa_pod*) spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
		SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
		SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region) * 1,
													  sizeof(spa_meta_region) * 16));
	// Room for cursors from 1×1 up to MAX_CURSOR_SIZE a side, 64×64 by default.
	params[3] = (const spa_pod*) spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
		SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
		SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
													  CursorMetaSize(MAX_CURSOR_SIZE, MAX_CURSOR_SIZE)));
	pw_stream_update_params(self->m_stream, params, 4);
}

// Updates the cursor state from a buffer's metadata; a buffer without it leaves the last state as
// it was.
void PipeWireScreen::ReadCursor(spa_buffer* buffer) {
	spa_meta_cursor* cursor = (spa_meta_cursor*) spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor));
	if(cursor == nullptr)
		return;
	m_cursor_has_metadata = true;
	// An invalid cursor (id 0) is a hidden one.
	m_cursor_visible = spa_meta_cursor_is_valid(cursor);
	if(!m_cursor_visible)
		return;
	m_cursor_x = cursor->position.x;
	m_cursor_y = cursor->position.y;
	m_cursor_hotspot_x = cursor->hotspot.x;
	m_cursor_hotspot_y = cursor->hotspot.y;
	// The shape comes only when it changed.
	if(cursor->bitmap_offset < sizeof(spa_meta_cursor))
		return;
	spa_meta_bitmap* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
	unsigned int width = bitmap->size.width, height = bitmap->size.height;
	// A shape that is too large, too small or has a stride too short for a row is ignored, and the
	// previous shape stays.
	if(width == 0 || height == 0 || width > MAX_CURSOR_SIZE || height > MAX_CURSOR_SIZE || bitmap->offset < sizeof(spa_meta_bitmap)
			|| bitmap->stride < int32_t(width * 4))
		return;
	// Premultiplied, as compositors keep cursors; the alpha byte sits first or last.
	int red, green, blue, alpha;
	// Byte positions of each colour within a pixel: ARGB, for example, puts alpha at 0 and blue at
	// 3.
	switch(bitmap->format) {
		case SPA_VIDEO_FORMAT_BGRA: blue = 0; green = 1; red = 2; alpha = 3; break;
		case SPA_VIDEO_FORMAT_RGBA: red = 0; green = 1; blue = 2; alpha = 3; break;
		case SPA_VIDEO_FORMAT_ARGB: alpha = 0; red = 1; green = 2; blue = 3; break;
		case SPA_VIDEO_FORMAT_ABGR: alpha = 0; blue = 1; green = 2; red = 3; break;
		default: return;
	}
	const uint8_t* pixels = SPA_PTROFF(bitmap, bitmap->offset, const uint8_t);
	// Converted into BGRA here. m_cursor_shapes counts new shapes, so GetCursorImage copies only
	// after a change.
	m_cursor_pixels.resize(size_t(width) * height * 4);
	for(unsigned int row = 0; row < height; ++row) {
		const uint8_t* from = pixels + size_t(row) * bitmap->stride;
		uint8_t* to = m_cursor_pixels.data() + size_t(row) * width * 4;
		for(unsigned int col = 0; col < width; ++col) {
			to[0] = from[blue];
			to[1] = from[green];
			to[2] = from[red];
			to[3] = from[alpha];
			to += 4;
			from += 4;
		}
	}
	m_cursor_width = width;
	++m_cursor_shapes;
	m_cursor_height = height;
}

// Runs on the loop thread with the lock held.
void PipeWireScreen::OnProcess(void* data) {
	PipeWireScreen* self = (PipeWireScreen*) data;
	int64_t now = MonotonicMicroseconds();
	// Only the newest image is kept; the damage of those skipped still counts.
	pw_buffer* newest = nullptr;
	int64_t newest_time = now;
	// Drains every buffer that is waiting. An earlier readable buffer is queued back as soon as a
	// newer one arrives, so at most one is left at the end.
	while(pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream)) {
		self->ReadCursor(buffer->buffer);
		HeldImage image;
		// A buffer that can't be read goes straight back, but its cursor metadata has already been
		// taken.
		if(!self->m_format_known || !ReadImage(buffer, self->m_format, &image)) {
			pw_stream_queue_buffer(self->m_stream, buffer);
			continue;
		}
		ScreenRect whole = {0, 0, int32_t(image.width), int32_t(image.height)};
		std::vector<ScreenRect> damage;
		spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage);
		if(meta != nullptr) {
			spa_meta_region* region;
			spa_meta_for_each(region, meta) {
				// The list of regions ends at the first invalid entry.
				if(!spa_meta_region_is_valid(region))
					break;
				// Position and size become corners: a 100×50 region at 10,20 becomes 10,20,110,70.
				damage.push_back({region->region.position.x, region->region.position.y,
								  region->region.position.x + int32_t(region->region.size.width),
								  region->region.position.y + int32_t(region->region.size.height)});
			}
		}
		// No damage information: anything may have changed.
		if(damage.empty())
			damage.push_back(whole);
		for(PipeWireDuplicator* duplicator : self->m_duplicators) {
			for(const ScreenRect& rect : damage)
				duplicator->m_stale.Add(rect);
		}
		spa_meta_header* header = (spa_meta_header*) spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header));
		// pts is in nanoseconds, and dividing by 1000 gives microseconds like
		// MonotonicMicroseconds.
		int64_t stamp = (header != nullptr && header->pts > 0)? header->pts / 1000 : now;
		if(newest != nullptr)
			pw_stream_queue_buffer(self->m_stream, newest);
		newest = buffer;
		// A stamp more than a second away from the arrival is replaced by the arrival time: a
		// producer clock 5 s ahead yields `now`.
		newest_time = (std::abs(stamp - now) <= MAX_STAMP_DISTANCE)? stamp : now;
	}
	if(newest == nullptr)
		return;
	// The previous held buffer goes back to the producer. The signal then wakes the waits in Open
	// and Acquire.
	if(self->m_held != nullptr)
		pw_stream_queue_buffer(self->m_stream, self->m_held);
	self->m_held = newest;
	self->m_held_time = newest_time;
	pw_thread_loop_signal(self->m_loop, false);
}

bool PipeWireScreen::IsLost() {
	LoopLock lock(m_loop);
	return m_lost;
}

void PipeWireScreen::End() {
	LoopLock lock(m_loop);
	MarkLost();
}

void PipeWireScreen::ForgetLostHandler() {
	LoopLock lock(m_loop);
	m_on_lost = nullptr;
}

// A single monitor: the cast's rectangle, set from the first negotiated size.
std::vector<ScreenRect> PipeWireScreen::GetMonitors() {
	LoopLock lock(m_loop);
	return {m_rect};
}

bool PipeWireScreen::GetCursorPosition(int32_t* x, int32_t* y) {
	LoopLock lock(m_loop);
	if(!m_cursor_has_metadata || !m_cursor_visible)
		return false;
	*x = m_cursor_x;
	*y = m_cursor_y;
	return true;
}

// Hands out m_cursor_copy, not m_cursor_pixels. The loop thread rewrites m_cursor_pixels on every
// new shape, while the copy changes only in a later call here, so the pointer stays valid until
// the next GetCursorImage.
bool PipeWireScreen::GetCursorImage(CursorImage* image) {
	LoopLock lock(m_loop);
	if(!m_cursor_has_metadata || !m_cursor_visible || m_cursor_pixels.empty())
		return false;
	if(m_cursor_copy_shape != m_cursor_shapes) {
		m_cursor_copy = m_cursor_pixels;
		m_cursor_copy_shape = m_cursor_shapes;
	}
	*image = CursorImage();
	image->pixels = m_cursor_copy.data();
	image->width = m_cursor_width;
	image->height = m_cursor_height;
	image->hotspot_x = m_cursor_hotspot_x;
	image->hotspot_y = m_cursor_hotspot_y;
	return true;
}

namespace {

// Any rectangle, from the stream's image: the part on the monitor comes from a duplicator of the whole
// monitor, the rest is black.
class PipeWireGrabber : public ScreenGrabber {
private:
	std::unique_ptr<ScreenDuplicator> m_duplicator;
	std::vector<uint8_t> m_pixels;
	unsigned int m_width, m_height;
	int64_t m_image_time;
public:
	explicit PipeWireGrabber(std::unique_ptr<ScreenDuplicator> duplicator)
		: m_duplicator(std::move(duplicator)), m_width(0), m_height(0), m_image_time(0) {}
	// Reallocates only when the size changes. If allocation fails, the size goes back to 0×0, so
	// the next Prepare tries again.
	bool Prepare(unsigned int width, unsigned int height) override {
		if(width == m_width && height == m_height)
			return true;
		try {
			m_pixels.assign(size_t(width) * height * 4, 0);
		} catch(const std::bad_alloc&) {
			m_pixels.clear();
			m_width = m_height = 0;
			return false;
		}
		m_width = width;
		m_height = height;
		return true;
	}
	// Crops the requested rectangle to the monitor. An 800×600 grab at -100,0 on a 1920×1080
	// monitor copies columns 0 to 700 of the monitor to columns 100 onwards and leaves the first
	// 100 black. Acquire with timeout 0 does not wait.
	GrabResult Grab(int32_t x, int32_t y) override {
		ScreenRect monitor = m_duplicator->GetRect();
		ScreenRect rect = {x, y, x + int32_t(m_width), y + int32_t(m_height)};
		ScreenRect part = {std::max(rect.x1, monitor.x1), std::max(rect.y1, monitor.y1), std::min(rect.x2, monitor.x2),
						   std::min(rect.y2, monitor.y2)};
		if(!part.IsEmpty()) {
			// Once the cast has ended the last image stays, as while another desktop is shown.
			if(m_duplicator->Acquire(0, part) == ScreenDuplicator::AcquireResult::LOST || !m_duplicator->HasImage())
				return GrabResult::NOT_NOW;
		}
		// The whole image is cleared on every grab, so the parts off the monitor come out black.
		std::fill(m_pixels.begin(), m_pixels.end(), 0);
		if(!part.IsEmpty()) {
			ScreenImage from = m_duplicator->GetImage();
			for(int32_t row = part.y1; row < part.y2; ++row) {
				memcpy(m_pixels.data() + (size_t(row - y) * m_width + size_t(part.x1 - x)) * 4,
					   from.data + ptrdiff_t(row - monitor.y1) * from.stride + ptrdiff_t(part.x1 - monitor.x1) * 4, size_t(part.x2 - part.x1) * 4);
			}
			m_image_time = m_duplicator->GetImageTime();
		} else {
			// Nothing overlaps the monitor: the image is all black and stamped with the current
			// time.
			m_image_time = MonotonicMicroseconds();
		}
		return GrabResult::OK;
	}
	ScreenImage GetImage() override { return {m_pixels.data(), int(m_width * 4), m_width, m_height}; }
	int64_t GetImageTime() override { return m_image_time; }
};

}

// The grabber's duplicator covers the whole cast, whatever rectangle is grabbed later.
std::unique_ptr<ScreenGrabber> PipeWireScreen::CreateGrabber(UserText*) {
	ScreenRect rect;
	{
		LoopLock lock(m_loop);
		rect = m_rect;
	}
	return std::make_unique<PipeWireGrabber>(std::make_unique<PipeWireDuplicator>(this, rect));
}

// Accepts only rectangles inside the single monitor; the duplicator still covers the whole
// monitor, not just `rect`.
std::unique_ptr<ScreenDuplicator> PipeWireScreen::CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status, UserText* error) {
	ScreenRect monitor;
	{
		LoopLock lock(m_loop);
		monitor = m_rect;
		if(m_lost) {
			*status = DuplicationStatus::UNAVAILABLE;
			*error = {"Platform::PipeWireScreen", QT_TRANSLATE_NOOP("Platform::PipeWireScreen", "The screen cast has ended."), {}};
			return nullptr;
		}
	}
	if(!monitor.Contains(rect)) {
		*status = DuplicationStatus::NO_MONITOR;
		return nullptr;
	}
	*status = DuplicationStatus::OK;
	return std::make_unique<PipeWireDuplicator>(this, monitor);
}

// Starts black with its whole rectangle stale, so the first Acquire copies all of it. It is
// registered under the loop lock, and from then on OnProcess and OnParamChanged add damage to it.
PipeWireDuplicator::PipeWireDuplicator(PipeWireScreen* screen, const ScreenRect& rect)
	: m_screen(screen), m_rect(rect), m_stale(rect) {
	m_pixels.assign(size_t(rect.x2 - rect.x1) * size_t(rect.y2 - rect.y1) * 4, 0);
	m_has_image = false;
	m_image_time = 0;
	LoopLock lock(m_screen->m_loop);
	m_screen->m_duplicators.push_back(this);
}

// Unregistered under the lock so the loop thread never touches a destroyed duplicator; the screen
// has to outlive each of its duplicators.
PipeWireDuplicator::~PipeWireDuplicator() {
	LoopLock lock(m_screen->m_loop);
	auto& list = m_screen->m_duplicators;
	list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

ScreenImage PipeWireDuplicator::GetImage() {
	unsigned int width = unsigned(m_rect.x2 - m_rect.x1), height = unsigned(m_rect.y2 - m_rect.y1);
	return {m_pixels.data(), int(width * 4), width, height};
}

// Called with the loop lock held. It copies `part`, in monitor coordinates (which are the
// stream's, starting at 0,0), converts it to BGRA and blacks out what the image doesn't cover. An
// unreadable held image blacks out the whole part.
void PipeWireDuplicator::CopyFromHeld(const ScreenRect& part) {
	HeldImage image;
	bool have = ReadImage(m_screen->m_held, m_screen->m_format, &image);
	size_t stride = size_t(m_rect.x2 - m_rect.x1) * 4;
	for(int32_t row = part.y1; row < part.y2; ++row) {
		uint8_t* to = m_pixels.data() + size_t(row - m_rect.y1) * stride + size_t(part.x1 - m_rect.x1) * 4;
		// The stream's coordinates are the monitor's.
		int32_t covered = (have && row < int32_t(image.height))? std::clamp(int32_t(image.width) - part.x1, 0, part.x2 - part.x1) : 0;
		if(covered > 0)
			CopyRow(to, image.data + ptrdiff_t(row) * image.stride + ptrdiff_t(part.x1) * 4, size_t(covered), image.red_first);
		memset(to + size_t(covered) * 4, 0, size_t(part.x2 - part.x1 - covered) * 4);
	}
}

// Copies the bounding box of the stale damage inside `area` and clears it from the stale set,
// waiting up to `timeout_ms` for such damage; with 0 it checks just once.
ScreenDuplicator::AcquireResult PipeWireDuplicator::Acquire(unsigned int timeout_ms, const ScreenRect& area) {
	int64_t start = MonotonicMicroseconds(), deadline = start + int64_t(timeout_ms) * 1000;
	LoopLock lock(m_screen->m_loop);
	for( ; ; ) {
		if(m_screen->m_lost)
			return AcquireResult::LOST;
		if(m_screen->m_held != nullptr) {
			ScreenRect part = m_stale.BoundsInside(area);
			if(!part.IsEmpty()) {
				CopyFromHeld(part);
				m_stale.Remove(part);
				m_image_time = m_screen->m_held_time;
				m_has_image = true;
				return AcquireResult::NEW_IMAGE;
			}
		}
		if(!lock.WaitUntil(deadline))
			break;
	}
	// Without a new image, the time reported is the moment the call started.
	m_image_time = start;
	return AcquireResult::NO_NEW_IMAGE;
}

}
