/*
 * Runs the screen capture thread behind ScreenInput. The constructor stores the settings and calls
 * Init, which checks the size, gets the platform and a grabber, reads the monitor layout and
 * starts InputThread as its last step. Each loop pass waits for the sink's next timestamp, queries
 * the cursor once, moves the rectangle, and takes pixels from a monitor duplicator whose monitor
 * contains the rectangle, or else from the grabber, whose image gets dead space blanked. It then
 * draws the cursor and pushes one BGRA frame. Duplication is in use, waiting for
 * m_duplication_retry_time, or switched off for good by m_duplication_disabled. The destructor
 * stops and joins the thread before Free releases the platform objects.
 */
#include "input/ScreenInput.h"

#include "av/Clock.h"
#include "av/Exceptions.h"
#include "main/Logger.h"
#include "main/Translations.h"
#include "platform/StaleRegion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Log text for a rectangle. x2 and y2 are exclusive edges, as the x + width construction and the
// cursor hit test below show.
QString RectText(const ScreenInput::Rect& rect) {
	return " x1 = " + QString::number(rect.x1) + ", y1 = " + QString::number(rect.y1) + ", x2 = " + QString::number(rect.x2)
			+ ", y2 = " + QString::number(rect.y2);
}

// How often duplication is tried again while it is stopped for now.
constexpr int64_t DUPLICATION_RETRY_INTERVAL = 1000000;

void SleepMicro(int64_t microseconds) {
	// sleep_for resumes after signals by itself.
	std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}

// The members are set before Init because Init and the thread it starts read them.
ScreenInput::ScreenInput(unsigned int x, unsigned int y, unsigned int width, unsigned int height, bool record_cursor,
						   bool follow_cursor, bool follow_fullscreen, std::shared_ptr<Platform::ScreenPlatform> platform) {
	m_x = x;
	m_y = y;
	m_width = width;
	m_height = height;
	m_record_cursor = record_cursor;
	m_follow_cursor = follow_cursor;
	m_follow_fullscreen = follow_fullscreen;
	// This stays the bounding box when no monitor is reported, since UpdateScreenConfiguration
	// then returns before replacing it, so cursor following is clamped to the requested rectangle.
	// For example, x = 100 and width = 640 give x1 = 100, x2 = 740.
	m_screen_bbox = {(int32_t) x, (int32_t) y, (int32_t) (x + width), (int32_t) (y + height)};

	m_duplication_disabled = false;
	// INT64_MIN lets the first frame's `now >= m_duplication_retry_time` test pass, so duplication
	// is tried at once.
	m_duplication_retry_time = INT64_MIN;
	m_grab_image_valid = false;
	m_desktop_hidden = false;
	m_cursor_saved_target = nullptr;
	m_cursor_saved_stride = 0;
	m_cursor_saved_width = 0;
	m_cursor_saved_height = 0;

	m_frame_counter = 0;
	m_fps_last_timestamp = 0;
	m_fps_last_counter = 0;
	m_fps_current = 0.0;
	m_should_stop = false;

	{
		// Seeds the rectangle reported before the first frame with the requested one.
		std::lock_guard<std::mutex> lock(m_rect_mutex);
		m_current_x = x;
		m_current_y = y;
		m_current_width = width;
		m_current_height = height;
	}

	// Init starts the thread only after every check has passed, so a throw leaves no thread
	// running. Free releases whatever platform objects were made, and the exception goes on to the
	// caller.
	try {
		Init(std::move(platform));
	} catch(...) {
		Free();
		throw;
	}
}

// The thread uses the platform objects until it returns, so it is joined before Free releases
// them.
ScreenInput::~ScreenInput() {
	if(m_thread.joinable()) {
		Logger::LogInfo("[ScreenInput::~ScreenInput] " + tr("Stopping input thread ..."));
		m_should_stop = true;
		m_thread.join();
	}
	Free();
}

void ScreenInput::GetCurrentRectangle(unsigned int* x, unsigned int* y, unsigned int* width, unsigned int* height) {
	std::lock_guard<std::mutex> lock(m_rect_mutex);
	*x = m_current_x;
	*y = m_current_y;
	*width = m_current_width;
	*height = m_current_height;
}

void ScreenInput::GetCurrentSize(unsigned int* width, unsigned int* height) {
	std::lock_guard<std::mutex> lock(m_rect_mutex);
	*width = m_current_width;
	*height = m_current_height;
}

// The counter difference is taken in uint32_t, so it stays right across the counter's wrap-around.
// For example, 30 frames over 1,000,000 µs give 30.0.
double ScreenInput::GetFPS() {
	int64_t now = hrt_time_micro();
	if(now - m_fps_last_timestamp <= 500000)
		return m_fps_current;
	uint32_t counter = m_frame_counter;
	m_fps_current = (double) (counter - m_fps_last_counter) / ((double) (now - m_fps_last_timestamp) * 1.0e-6);
	m_fps_last_timestamp = now;
	m_fps_last_counter = counter;
	return m_fps_current;
}

// The size checks come first, so nothing is created for an unusable rectangle.
void ScreenInput::Init(std::shared_ptr<Platform::ScreenPlatform> platform) {
	if(m_width == 0 || m_height == 0) {
		Logger::LogError("[ScreenInput::Init] " + tr("Error: Width or height is zero!"));
		throw ScreenCaptureException();
	}
	if(m_width > MAX_SIZE || m_height > MAX_SIZE) {
		Logger::LogError("[ScreenInput::Init] " + tr("Error: Width or height is too large, the maximum width and height is %1!").arg(MAX_SIZE));
		throw ScreenCaptureException();
	}

	Platform::UserText error;
	// A caller-supplied platform is used as is; only a null one is created here.
	if(platform == nullptr) {
		platform = Platform::CreateScreenPlatform(&error);
		if(platform == nullptr) {
			Logger::LogError("[ScreenInput::Init] " + tr("Error: Can't get screen device context!") + "\n    " + Translate(error));
			throw ScreenCaptureException();
		}
	}
	m_platform = std::move(platform);
	m_grabber = m_platform->CreateGrabber(&error);
	if(m_grabber == nullptr) {
		Logger::LogError("[ScreenInput::Init] " + tr("Error: Can't create memory device context!") + "\n    " + Translate(error));
		throw ScreenCaptureException();
	}

	// This can throw after the grabber exists, which the constructor's catch handles through Free.
	UpdateScreenConfiguration();

	m_frame_counter = 0;
	// The first measurement spans from here, so GetFPS called early still divides by a real
	// interval.
	m_fps_last_timestamp = hrt_time_micro();
	m_fps_last_counter = 0;
	m_fps_current = 0.0;
	m_should_stop = false;

	m_thread = std::thread(&ScreenInput::InputThread, this);
}

// Releases the objects in the reverse order of their creation. Each reset is harmless when the
// object was never made.
void ScreenInput::Free() {
	m_duplicator.reset();
	m_grabber.reset();
	m_platform.reset();
}

void ScreenInput::UpdateScreenConfiguration() {
	Logger::LogInfo("[ScreenInput::UpdateScreenConfiguration] " + tr("Detecting screen configuration ..."));

	m_screen_rects = m_platform->GetMonitors();
	m_screen_dead_space.clear();
	if(m_screen_rects.empty()) {
		Logger::LogWarning("[ScreenInput::UpdateScreenConfiguration] " + tr("Warning: No monitors detected, multi-monitor support may not work properly."));
		return;
	}
	for(size_t i = 0; i < m_screen_rects.size(); ++i) {
		Logger::LogInfo("[ScreenInput::UpdateScreenConfiguration] " + tr("Screen %1:").arg(i) + RectText(m_screen_rects[i]));
	}

	// Starts from the first monitor rather than the requested rectangle, so the box is exactly the
	// union of the monitors.
	m_screen_bbox = m_screen_rects[0];
	for(const Rect& screen : m_screen_rects) {
		m_screen_bbox.x1 = std::min(m_screen_bbox.x1, screen.x1);
		m_screen_bbox.y1 = std::min(m_screen_bbox.y1, screen.y1);
		m_screen_bbox.x2 = std::max(m_screen_bbox.x2, screen.x2);
		m_screen_bbox.y2 = std::max(m_screen_bbox.y2, screen.y2);
	}
	// 64-bit, so that extreme coordinates can't wrap around and pass the check.
	if(m_screen_bbox.x1 >= m_screen_bbox.x2 || m_screen_bbox.y1 >= m_screen_bbox.y2
			|| (int64_t) m_screen_bbox.x2 - m_screen_bbox.x1 > MAX_SIZE || (int64_t) m_screen_bbox.y2 - m_screen_bbox.y1 > MAX_SIZE) {
		Logger::LogError("[ScreenInput::UpdateScreenConfiguration] " + tr("Error: Invalid screen bounding box!") + "\n   " + RectText(m_screen_bbox));
		throw ScreenCaptureException();
	}

	// Cut every monitor out of the bounding box; what remains is shown by no monitor.
	m_screen_dead_space.push_back(m_screen_bbox);
	// For example, monitors {0,0,1920,1080} and {1920,0,3200,1024} give the box {0,0,3200,1080}.
	// That leaves the strip x 1920..3200, y 1024..1080 as dead space.
	for(const Rect& m : m_screen_rects)
		m_screen_dead_space = Platform::SubtractRect(m_screen_dead_space, m);
	for(size_t j = 0; j < m_screen_dead_space.size(); ++j) {
		Logger::LogInfo("[ScreenInput::UpdateScreenConfiguration] " + tr("Dead space %1:").arg(j) + RectText(m_screen_dead_space[j]));
	}
}

// Returns false only after logging. The input thread treats that as fatal and throws.
bool ScreenInput::EnsureDIB(unsigned int width, unsigned int height) {
	if(!m_grabber->Prepare(width, height)) {
		Logger::LogError("[ScreenInput::EnsureDIB] " + tr("Error: Can't create capture bitmap!"));
		return false;
	}
	return true;
}

// Only OK returns true. NO_MONITOR sets no retry time, so the next frame tries again. NOT_NOW
// waits DUPLICATION_RETRY_INTERVAL. UNAVAILABLE switches duplication off for the life of this
// object.
bool ScreenInput::TryInitDxgi(const Rect& rect) {
	Platform::ScreenPlatform::DuplicationStatus status;
	Platform::UserText error;
	m_duplicator = m_platform->CreateDuplicator(rect, &status, &error);
	switch(status) {
		case Platform::ScreenPlatform::DuplicationStatus::OK: {
			Logger::LogInfo("[ScreenInput::TryInitDxgi] " + tr("Using %1 for capture.").arg(m_platform->GetDuplicationName()));
			return true;
		}
		case Platform::ScreenPlatform::DuplicationStatus::NO_MONITOR: {
			// Normal while the rectangle spans monitors: try again with the next frame.
			return false;
		}
		case Platform::ScreenPlatform::DuplicationStatus::NOT_NOW: {
			// Another desktop is shown, a mode is changing: the general path meanwhile, and again in a second.
			m_duplicator.reset();
			m_duplication_retry_time = hrt_time_micro() + DUPLICATION_RETRY_INTERVAL;
			return false;
		}
		case Platform::ScreenPlatform::DuplicationStatus::UNAVAILABLE: {
			m_duplicator.reset();
			m_duplication_disabled = true;
			QString line = "[ScreenInput::TryInitDxgi] " + tr("Desktop duplication is not available, using GDI capture.");
			if(!error.IsEmpty())
				line += "\n    " + Translate(error);
			Logger::LogInfo(line);
			return false;
		}
	}
	return false;
}

// Returns true only for a changed image. The input thread ignores the result and checks HasImage
// instead, so an unchanged image from an earlier acquire is used again.
bool ScreenInput::AcquireDxgiFrame(unsigned int timeout_ms, const Rect& area) {
	if(m_duplicator == nullptr)
		return false;
	switch(m_duplicator->Acquire(timeout_ms, area)) {
		case Platform::ScreenDuplicator::AcquireResult::NEW_IMAGE: return true;
		case Platform::ScreenDuplicator::AcquireResult::NO_NEW_IMAGE: return false;
		case Platform::ScreenDuplicator::AcquireResult::LOST: {
			Logger::LogWarning("[ScreenInput::AcquireDxgiFrame] " + tr("Desktop duplication was lost, falling back to GDI capture."));
			m_duplicator.reset();
			m_duplication_disabled = true;
			return false;
		}
		case Platform::ScreenDuplicator::AcquireResult::INTERRUPTED: {
			Logger::LogInfo("[ScreenInput::AcquireDxgiFrame] " + tr("Desktop duplication was interrupted (by another desktop or a display "
																	 "change), using GDI capture until it works again."));
			// Runs before the reset so the grabber's buffer holds the last duplicated image, and
			// the NOT_NOW path can repeat it instead of waiting.
			KeepDuplicatedImage(area);
			m_duplicator.reset();
			m_duplication_retry_time = hrt_time_micro() + DUPLICATION_RETRY_INTERVAL;
			return false;
		}
	}
	return false;
}

// `area` must lie inside the duplicator's rectangle. For example, with out.x1 = 1920, out.y1 = 0
// and area at (2000, 100), row 0 is read at 100 * stride + 80 * 4 bytes.
void ScreenInput::KeepDuplicatedImage(const Rect& area) {
	if(!m_duplicator->HasImage())
		return;
	unsigned int width = unsigned(area.x2 - area.x1), height = unsigned(area.y2 - area.y1);
	if(!m_grabber->Prepare(width, height))
		return;
	Rect out = m_duplicator->GetRect();
	Platform::ScreenImage from = m_duplicator->GetImage(), to = m_grabber->GetImage();
	for(unsigned int row = 0; row < height; ++row) {
		memcpy(to.data + (ptrdiff_t) row * to.stride,
			   from.data + (ptrdiff_t) (area.y1 - out.y1 + (int32_t) row) * from.stride + (ptrdiff_t) (area.x1 - out.x1) * 4, (size_t) width * 4);
	}
	// Marks the buffer as showable while the desktop can't be read.
	m_grab_image_valid = true;
}

// For example, a cursor at (500, 300) with hotspot (4, 4), in an image at (400, 200), has its
// corner at left = 96, top = 96. A 32-wide cursor then covers image columns 96..127.
void ScreenInput::DrawCursor(const Platform::ScreenImage& image, int32_t x, int32_t y, int32_t cursor_x, int32_t cursor_y,
							  bool save) {
	Platform::CursorImage cursor;
	if(!m_platform->GetCursorImage(&cursor))
		return;

	// The cursor's top-left corner in the image, and the part of it that lies inside the image.
	int64_t left = (int64_t) cursor_x - cursor.hotspot_x - x, top = (int64_t) cursor_y - cursor.hotspot_y - y;
	// Clips to the image. With left = -10, x1 is 0 and the cursor rows are read from column x1 -
	// left = 10.
	int64_t x1 = std::max<int64_t>(left, 0), x2 = std::min<int64_t>(left + cursor.width, image.width);
	int64_t y1 = std::max<int64_t>(top, 0), y2 = std::min<int64_t>(top + cursor.height, image.height);
	if(x1 >= x2 || y1 >= y2)
		return;
	unsigned int w = x2 - x1, h = y2 - y1;
	uint8_t* target = image.data + y1 * image.stride + x1 * 4;

	// `save` is true only for duplicated images, whose buffer stays in place across frames and
	// must be given back without the cursor.
	if(save) {
		// Grows to the cursor's size once, then is reused.
		if(m_cursor_saved.size() < (size_t) w * h * 4)
			m_cursor_saved.resize((size_t) w * h * 4);
		for(unsigned int row = 0; row < h; ++row) {
			memcpy(m_cursor_saved.data() + (size_t) row * w * 4, target + (ptrdiff_t) row * image.stride, w * 4);
		}
		m_cursor_saved_target = target;
		m_cursor_saved_stride = image.stride;
		m_cursor_saved_width = w;
		m_cursor_saved_height = h;
	}

	// Premultiplied alpha: result = cursor + desktop x (1 - alpha), then XORed where the cursor says so.
	for(unsigned int row = 0; row < h; ++row) {
		size_t offset = ((size_t) (y1 - top + row) * cursor.width + (x1 - left)) * 4;
		const uint8_t* src = cursor.pixels + offset;
		const uint8_t* xor_src = (cursor.xor_pixels != nullptr)? cursor.xor_pixels + offset : nullptr;
		uint8_t* dst = target + (ptrdiff_t) row * image.stride;
		for(unsigned int col = 0; col < w; ++col) {
			// With alpha 255 the desktop pixel is replaced by the cursor's. With alpha 0 and a
			// zero cursor pixel, (200 * 255 + 127) / 255 keeps 200 unchanged, and the rounding
			// term keeps that exact.
			unsigned int inverse = 255 - src[3];
			for(unsigned int c = 0; c < 4; ++c) {
				unsigned int value = src[c] + (dst[c] * inverse + 127) / 255;
				// The clamp keeps colour values above alpha from overflowing the byte.
				dst[c] = (uint8_t) std::min(value, 255u);
			}
			if(xor_src != nullptr) {
				// Only the three colour bytes are inverted; alpha is left as blended.
				for(unsigned int c = 0; c < 3; ++c)
					dst[c] ^= xor_src[c];
				xor_src += 4;
			}
			src += 4;
			dst += 4;
		}
	}
}

// Writes the saved bytes back over the cursor. Clearing the target makes a second call a no-op
// until DrawCursor saves again.
void ScreenInput::RestoreCursor() {
	if(m_cursor_saved_target == nullptr)
		return;
	for(unsigned int row = 0; row < m_cursor_saved_height; ++row) {
		memcpy(m_cursor_saved_target + (ptrdiff_t) row * m_cursor_saved_stride,
			   m_cursor_saved.data() + (size_t) row * m_cursor_saved_width * 4, m_cursor_saved_width * 4);
	}
	m_cursor_saved_target = nullptr;
}

// Half the frame interval in milliseconds, limited to 1..500. For example, 33333 µs gives 16 ms,
// 1000 µs gives 1, and 2,000,000 µs gives 500.
unsigned int ScreenInput::GetDuplicationTimeout(int64_t frame_interval) {
	if(frame_interval <= 0)
		return DUPLICATION_TIMEOUT_MS;
	return (unsigned int) std::clamp<int64_t>(frame_interval / 2000, 1, 500);
}

void ScreenInput::InputThread() {
	try {
		Logger::LogInfo("[ScreenInput::InputThread] " + tr("Input thread started."));

		// The rectangle lives in locals owned by this thread. The members under m_rect_mutex only
		// publish it.
		int32_t x = (int32_t) m_x, y = (int32_t) m_y;
		unsigned int width = m_width, height = m_height;
		int64_t last_timestamp = hrt_time_micro();
		// Off for the first frame, so cursor following jumps straight to the cursor instead of
		// gliding from the start position.
		bool smoothing = false;

		while(!m_should_stop) {

			// Wait until the sink wants a frame, in steps short enough to notice the stop flag.
			int64_t frame_interval = 0;
			// INT64_MIN means no frame is wanted yet. INT64_MIN + 1 means capture at once without
			// waiting. Any other value is the time to wait for.
			int64_t next = CalculateNextVideoTimestamp(&frame_interval), now = hrt_time_micro();
			if(next == INT64_MIN) {
				SleepMicro(20000);
				continue;
			}
			if(next != INT64_MIN + 1) {
				int64_t wait = next - now;
				// Long waits are split so that the stop flag and a changed schedule are seen. For
				// example, 50 ms become 20 + 20 + about 10.
				if(wait > 21000) {
					SleepMicro(20000);
					continue;
				}
				if(wait > 0) {
					SleepMicro(wait);
					now = hrt_time_micro();
				}
			}

			// One query serves both the rectangle and the cursor drawing: the pointer may move meanwhile,
			// and the cursor must be drawn where the rectangle saw it.
			int32_t cursor_x = 0, cursor_y = 0;
			// The short-circuit skips the query when neither following nor drawing needs it. A
			// failed query leaves the rectangle where it was and draws no cursor.
			bool cursor_known = (m_follow_cursor || m_record_cursor) && m_platform->GetCursorPosition(&cursor_x, &cursor_y);

			if(m_follow_cursor) {
				if(cursor_known) {
					if(m_follow_fullscreen) {
						// Picks the first monitor that contains the cursor. A cursor in dead space
						// keeps the previous rectangle.
						for(const Rect& screen : m_screen_rects) {
							if(screen.x1 <= cursor_x && cursor_x < screen.x2 && screen.y1 <= cursor_y && cursor_y < screen.y2) {
								x = screen.x1;
								y = screen.y1;
								width = screen.x2 - screen.x1;
								height = screen.y2 - screen.y1;
								break;
							}
						}
					} else {
						// In units of two pixels, so the position stays even (which 4:2:0 encoders like).
						int32_t tx = (cursor_x - (int32_t) (width / 2)) >> 1, ty = (cursor_y - (int32_t) (height / 2)) >> 1;
						if(smoothing) {
							// f = 1024 · e^(-dt / 100 ms) is the weight kept on the old position.
							// dt = 0 keeps it fully (1024), and dt = 100 ms gives 377, so about
							// 63% of the way to the target is covered per 100 ms.
							int32_t f = (int32_t) lrint(1024.0 * exp(-(double) (now - last_timestamp) * 1.0e-5));
							tx += ((x >> 1) - tx) * f / 1024;
							ty += ((y >> 1) - ty) * f / 1024;
						}
						x = tx * 2;
						y = ty * 2;
						// Keeps the rectangle inside the bounding box. With a box 0..1920 and
						// width 640, x ends up in 0..1280.
						if(x < m_screen_bbox.x1)
							x = m_screen_bbox.x1;
						else
							x = std::min(x, m_screen_bbox.x2 - (int32_t) width);
						if(y < m_screen_bbox.y1)
							y = m_screen_bbox.y1;
						else
							y = std::min(y, m_screen_bbox.y2 - (int32_t) height);
					}
				}
				// Set even when the cursor position is unknown, so later frames glide.
				smoothing = true;
			}

			{
				std::lock_guard<std::mutex> lock(m_rect_mutex);
				// Publishes and signals only on a real change, so listeners aren't woken every
				// frame.
				if((unsigned int) x != m_current_x || (unsigned int) y != m_current_y || width != m_current_width
						|| height != m_current_height) {
					m_current_x = x;
					m_current_y = y;
					m_current_width = width;
					m_current_height = height;
					emit CurrentRectangleChanged();
				}
			}

			Rect rect = {x, y, x + (int32_t) width, y + (int32_t) height};
			Platform::ScreenImage image = {nullptr, 0, width, height};
			bool duplicated = false;
			// The moment the image showed the desktop, which may be well after `now`: the duplication
			// waits for a change.
			int64_t timestamp = now;

			// Duplication: the monitor's image is refreshed only where it changed inside the rectangle,
			// and the frame points into it, so an idle screen costs no copy at all.
			if(!m_duplication_disabled && (m_duplicator != nullptr || now >= m_duplication_retry_time)) {
				// A duplicator whose monitor no longer contains the rectangle (for example after
				// following moved it to another monitor) is dropped and one for the new rectangle
				// is requested.
				if(m_duplicator == nullptr || !m_duplicator->GetRect().Contains(rect)) {
					m_duplicator.reset();
					TryInitDxgi(rect);
				}
				if(m_duplicator != nullptr) {
					// AcquireDxgiFrame may reset m_duplicator when duplication is lost or
					// interrupted, hence the second null check.
					AcquireDxgiFrame(GetDuplicationTimeout(frame_interval), rect);
					if(m_duplicator != nullptr && m_duplicator->HasImage()) {
						Rect out = m_duplicator->GetRect();
						Platform::ScreenImage full = m_duplicator->GetImage();
						// Points at the rectangle's corner inside the monitor image. For example,
						// out.x1 = 1920 and x = 2000 give an offset of 80 * 4 bytes in each row.
						image.data = full.data + (ptrdiff_t) (y - out.y1) * full.stride + (ptrdiff_t) (x - out.x1) * 4;
						image.stride = full.stride;
						timestamp = m_duplicator->GetImageTime();
						duplicated = true;
					}
				}
			}

			if(!duplicated) {
				// A buffer of another size is made anew: what it held can't be shown again.
				if(m_grabber->GetImage().width != width || m_grabber->GetImage().height != height)
					m_grab_image_valid = false;
				if(!EnsureDIB(width, height))
					throw ScreenCaptureException();
				Platform::ScreenGrabber::GrabResult grabbed = m_grabber->Grab(x, y);
				if(grabbed == Platform::ScreenGrabber::GrabResult::FAILED) {
					Logger::LogError("[ScreenInput::InputThread] " + tr("Error: Can't capture the screen!\n"
									 "    Usually this means the recording area is not completely inside the screen. Or did you change the screen resolution?"));
					throw ScreenCaptureException();
				}
				if(grabbed == Platform::ScreenGrabber::GrabResult::NOT_NOW) {
					// Another desktop (a security prompt, the lock screen) is shown: the last image goes on
					// until ours can be read again, so the video neither ends nor jumps.
					if(!m_desktop_hidden) {
						Logger::LogInfo("[ScreenInput::InputThread] " + tr("The desktop can't be read at the moment (another desktop is shown), "
																		   "repeating the last image ..."));
						m_desktop_hidden = true;
					}
					// Without a kept image there is nothing to push, so the pass sleeps at least
					// 10 ms and starts over.
					if(!m_grab_image_valid) {
						// Nothing to show yet: wait a frame before the next try.
						SleepMicro(std::max<int64_t>(frame_interval, 10000));
						continue;
					}
					// A repeated image is stamped with the current time, so the frames keep
					// advancing.
					timestamp = now;
				} else {
					if(m_desktop_hidden) {
						Logger::LogInfo("[ScreenInput::InputThread] " + tr("The desktop can be read again."));
						m_desktop_hidden = false;
					}
					m_grab_image_valid = true;
					timestamp = m_grabber->GetImageTime();
				}
				// Taken after Grab, so data and stride describe the buffer just filled or kept.
				image = m_grabber->GetImage();
				// Black with alpha 0 where no monitor shows anything. (A rectangle inside one monitor,
				// as in the duplicated case, never touches dead space.)
				for(const Rect& dead : m_screen_dead_space) {
					// Intersects dead space with the rectangle in desktop coordinates. Subtracting
					// (x, y) turns the intersection into image coordinates.
					int32_t x1 = std::max(dead.x1, rect.x1), x2 = std::min(dead.x2, rect.x2);
					int32_t y1 = std::max(dead.y1, rect.y1), y2 = std::min(dead.y2, rect.y2);
					if(x1 >= x2 || y1 >= y2)
						continue;
					for(int32_t row = y1; row < y2; ++row) {
						memset(image.data + (ptrdiff_t) (row - y) * image.stride + (ptrdiff_t) (x1 - x) * 4, 0, (size_t) (x2 - x1) * 4);
					}
				}
			}

			// Drawn only when the same query that placed the rectangle succeeded, so the cursor
			// and the rectangle agree.
			if(m_record_cursor && cursor_known)
				DrawCursor(image, x, y, cursor_x, cursor_y, duplicated);

			++m_frame_counter;
			const uint8_t* data[1] = {image.data};
			int stride[1] = {image.stride};
			PushVideoFrame(width, height, data, stride, AV_PIX_FMT_BGRA, 5, timestamp);
			// Feeds the dt of the next smoothing step.
			last_timestamp = timestamp;

			// The duplicated image must show the desktop again before the next frame reuses it.
			RestoreCursor();

		}

		Logger::LogInfo("[ScreenInput::InputThread] " + tr("Input thread stopped."));
	} catch(const std::exception& e) {
		Logger::LogError("[ScreenInput::InputThread] " + tr("Exception '%1' in input thread.").arg(e.what()));
	} catch(...) {
		Logger::LogError("[ScreenInput::InputThread] " + tr("Unknown exception in input thread."));
	}
}
