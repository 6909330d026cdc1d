/*
 * Runs a PipeWire video source on its own thread loop. The constructor connects an output stream
 * that offers one RGBx format at the given size, and once a format is fixed, OnParamChanged asks
 * for memfd buffers with header, damage and cursor metadata. Send queues a Frame under the loop's
 * lock and triggers process cycles until OnProcess has copied it into a dequeued buffer and raised
 * the sent count. NodeId may return SPA_ID_INVALID until the server has created the node, so
 * callers poll it.
 */
#pragma once

// A video source on the session's PipeWire, standing in for a compositor's screen cast where one can't
// be told what to send: RGBx images whose pixels, damage, cursor and time the test decides.
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wayland_test {

// The stream's listener holds `this`, so an instance must stay where it was built while its stream
// lives.
class TestProducer {
public:
	struct Frame {
		// RGBx, rows packed.
		std::vector<uint8_t> pixels;
		// Damage sent with the image; empty: no damage metadata at all.
		std::vector<spa_region> damage;
		// Copied into the buffer header's pts, in nanoseconds, whenever the negotiated buffers
		// carry a header.
		int64_t pts_ns = 0;
		// The cursor (its hotspot at x, y) with a solid white square bitmap of `cursor_size` pixels a side.
		bool cursor = false;
		// hotspot is used for both axes. With cursor false, the metadata's id is 0, the value that
		// means no cursor.
		int32_t cursor_x = 0, cursor_y = 0, hotspot = 0;
		// At most 64: the cursor metadata has room for the cursor and bitmap headers plus a 64 x
		// 64 four-byte bitmap.
		uint32_t cursor_size = 0;
	};

private:
	// Fixed at construction; both the offered format and the requested buffer size and stride come
	// from them.
	unsigned int m_width, m_height;
	// The loop's thread runs every callback below, holding the loop's lock, which callers take for
	// all other members.
	pw_thread_loop* m_loop = nullptr;
	pw_context* m_context = nullptr;
	pw_core* m_core = nullptr;
	pw_stream* m_stream = nullptr;
	spa_hook m_listener = {};
	// Set by OnStateChanged; Send triggers process cycles only while it is true.
	bool m_streaming = false;
	std::vector<Frame> m_queue; // guarded by the loop's lock
	// Frames handed to the stream so far; Send waits until it passes the count it saw plus one.
	unsigned int m_sent = 0;

	// Signals so that a Send waiting for a frame wakes and, once the stream is streaming, can
	// trigger a cycle at once.
	static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
		TestProducer* self = (TestProducer*) data;
		self->m_streaming = (state == PW_STREAM_STATE_STREAMING);
		pw_thread_loop_signal(self->m_loop, false);
	}
	// Answers a fixed format with 2 to 8 buffers (4 preferred), each one memfd block holding a
	// whole packed image. For example, 64 x 48 gives 12288 bytes with a 256-byte stride. A cleared
	// format and other params are ignored.
	static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
		TestProducer* self = (TestProducer*) data;
		if(param == nullptr || id != SPA_PARAM_Format)
			return;
		uint8_t buffer[1024];
		spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
		const spa_pod* params[4];
		params[0] = (const spa_pod*) spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
			SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
			SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(self->m_width * self->m_height * 4)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(self->m_width * 4)),
			SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd));
		params[1] = (const spa_pod*) spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
			SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)));
		// Room for four regions, so at most the first four damage rectangles of a frame go out.
		params[2] = (const spa_pod*) spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
			SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region) * 4));
		params[3] = (const spa_pod*) spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
			SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
			SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4));
		pw_stream_update_params(self->m_stream, params, 4);
	}
	// Takes the oldest queued frame only when a buffer is free; otherwise the frame stays queued
	// for a later cycle.
	static void OnProcess(void* data) {
		TestProducer* self = (TestProducer*) data;
		if(self->m_queue.empty())
			return;
		pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
		if(buffer == nullptr)
			return;
		Frame frame = self->m_queue.front();
		self->m_queue.erase(self->m_queue.begin());
		spa_buffer* b = buffer->buffer;
		// frame.pixels must hold width x height x 4 bytes, the block size requested.
		memcpy(b->datas[0].data, frame.pixels.data(), frame.pixels.size());
		b->datas[0].chunk->offset = 0;
		b->datas[0].chunk->size = uint32_t(frame.pixels.size());
		b->datas[0].chunk->stride = int32_t(self->m_width * 4);
		// Metadata the consumer did not accept is absent from the buffer, so each kind is written
		// only when found.
		if(auto* header = (spa_meta_header*) spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header))) {
			*header = {};
			header->pts = frame.pts_ns;
		}
		if(spa_meta* meta = spa_buffer_find_meta(b, SPA_META_VideoDamage)) {
			spa_meta_region* region;
			size_t i = 0;
			// Slot i gets the i-th rectangle and later slots get an empty region, so an empty
			// damage list leaves every slot zero.
			spa_meta_for_each(region, meta) {
				region->region = (i < frame.damage.size())? frame.damage[i] : spa_region{};
				++i;
			}
		}
		if(auto* cursor = (spa_meta_cursor*) spa_buffer_find_meta_data(b, SPA_META_Cursor, sizeof(spa_meta_cursor))) {
			cursor->id = frame.cursor? 1 : 0;
			cursor->position = {frame.cursor_x, frame.cursor_y};
			cursor->hotspot = {frame.hotspot, frame.hotspot};
			// An offset of 0 means no bitmap, as for a hidden cursor or a size of 0.
			cursor->bitmap_offset = 0;
			if(frame.cursor && frame.cursor_size > 0) {
				// The bitmap header follows the cursor header, and its pixels follow the bitmap
				// header. All bytes are 255, so the square is opaque white.
				cursor->bitmap_offset = sizeof(spa_meta_cursor);
				spa_meta_bitmap* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
				bitmap->format = SPA_VIDEO_FORMAT_RGBA;
				bitmap->size = {frame.cursor_size, frame.cursor_size};
				bitmap->stride = int32_t(frame.cursor_size * 4);
				bitmap->offset = sizeof(spa_meta_bitmap);
				memset(SPA_PTROFF(bitmap, bitmap->offset, uint8_t), 255, size_t(frame.cursor_size) * frame.cursor_size * 4);
			}
		}
		pw_stream_queue_buffer(self->m_stream, buffer);
		++self->m_sent;
		// Wakes the Send waiting for this frame.
		pw_thread_loop_signal(self->m_loop, false);
	}

public:
	// Starts the loop thread first and does the connecting under its lock. If the core can't
	// connect, m_stream stays null: NodeId returns SPA_ID_INVALID, and Send fails after about 5 s.
	TestProducer(unsigned int width, unsigned int height) : m_width(width), m_height(height) {
		pw_init(nullptr, nullptr);
		m_loop = pw_thread_loop_new("test-producer", nullptr);
		m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
		pw_thread_loop_start(m_loop);
		pw_thread_loop_lock(m_loop);
		m_core = pw_context_connect(m_context, nullptr, 0);
		// Shared by every instance; each listener gets its own `this`.
		static const pw_stream_events events = [] {
			pw_stream_events e = {};
			e.version = PW_VERSION_STREAM_EVENTS;
			e.state_changed = &TestProducer::OnStateChanged;
			e.param_changed = &TestProducer::OnParamChanged;
			e.process = &TestProducer::OnProcess;
			return e;
		}();
		if(m_core != nullptr) {
			m_stream = pw_stream_new(m_core, "vistrel test producer",
									 pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, "vistrel_test_producer", nullptr));
			pw_stream_add_listener(m_stream, &m_listener, &events, this);
			uint8_t buffer[1024];
			spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
			spa_rectangle size = {width, height};
			spa_fraction rate = {30, 1};
			const spa_pod* params[1];
			// One format only, RGBx at the given size and 30 frames per second, so the consumer
			// has nothing to choose.
			params[0] = (const spa_pod*) spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
				SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
				SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_RGBx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
				SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate));
			// DRIVER lets this stream time the graph itself, which is what lets Send start cycles
			// with pw_stream_trigger_process. MAP_BUFFERS maps the memfd blocks so that
			// datas[0].data can be written directly.
			pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
							  pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
		}
		pw_thread_loop_unlock(m_loop);
	}
	// Stream and core go under the loop's lock; the thread is stopped before the context and loop
	// it uses are destroyed.
	~TestProducer() {
		pw_thread_loop_lock(m_loop);
		if(m_stream != nullptr)
			pw_stream_destroy(m_stream);
		if(m_core != nullptr)
			pw_core_disconnect(m_core);
		pw_thread_loop_unlock(m_loop);
		pw_thread_loop_stop(m_loop);
		pw_context_destroy(m_context);
		pw_thread_loop_destroy(m_loop);
		pw_deinit();
	}

	uint32_t NodeId() {
		pw_thread_loop_lock(m_loop);
		uint32_t id = (m_stream != nullptr)? pw_stream_get_node_id(m_stream) : SPA_ID_INVALID;
		pw_thread_loop_unlock(m_loop);
		return id;
	}

	// Sends `frame` and waits (at most 5 s) until it has gone out; false if it did not (nobody consumes).
	bool Send(const Frame& frame) {
		pw_thread_loop_lock(m_loop);
		// The target is taken before queueing; up to 100 rounds of 50 ms each bound the wait at
		// about 5 s.
		unsigned int target = m_sent + 1;
		m_queue.push_back(frame);
		bool sent = false;
		for(int i = 0; i < 100 && !sent; ++i) {
			if(m_streaming)
				pw_stream_trigger_process(m_stream);
			timespec abstime;
			pw_thread_loop_get_time(m_loop, &abstime, 50 * SPA_NSEC_PER_MSEC);
			// Releases the lock while waiting, so the loop thread can run OnProcess. A state
			// change also wakes it, and the count is just checked again.
			pw_thread_loop_timed_wait_full(m_loop, &abstime);
			sent = (m_sent >= target);
		}
		// A buffer queued in one cycle of the graph reaches the consumer with the next.
		if(sent)
			pw_stream_trigger_process(m_stream);
		pw_thread_loop_unlock(m_loop);
		return sent;
	}

	// A descriptor connected to the session's PipeWire, as the portal hands one out.
	static int ConnectToPipeWire() {
		// Returns -1 without XDG_RUNTIME_DIR or when creating or connecting the socket fails; the
		// caller owns a returned descriptor.
		const char* runtime = getenv("XDG_RUNTIME_DIR");
		if(runtime == nullptr)
			return -1;
		int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		snprintf(address.sun_path, sizeof(address.sun_path), "%s/pipewire-0", runtime);
		if(fd < 0 || connect(fd, (sockaddr*) &address, sizeof(address)) != 0) {
			if(fd >= 0)
				close(fd);
			return -1;
		}
		return fd;
	}
};

}
