#pragma once

#include "platform/ScreenCapture.h"
#include "platform/StaleRegion.h"

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Platform {

// A cursor's shape as CursorImage hands it out, with memory of its own.
struct CursorShape {
	std::vector<uint8_t> pixels; // premultiplied BGRA, rows packed
	std::vector<uint8_t> xor_pixels; // XORed into the desktop (CursorImage), empty when nothing is
	unsigned int width = 0, height = 0;
	int hotspot_x = 0, hotspot_y = 0;
};

// Converts a cursor's (or an icon's) bitmaps into `shape`. A colour bitmap with an alpha channel is
// used as it is (premultiplied here); one without takes its transparency from the mask. Pixels that
// XOR the screen (the I-beam's invert it) are transparent in `pixels` with their XOR value in
// `xor_pixels`.
// False if the cursor no longer exists or its bitmaps can't be read.
bool ReadCursorShape(HCURSOR cursor, CursorShape* shape);

// Screen services of the Windows desktop: monitors from EnumDisplayMonitors, the cursor from
// GetCursorInfo, rectangles with GDI, monitors with DXGI desktop duplication. Every call works in
// physical pixels, whatever DPI awareness the process declared.
class Win32Screen : public ScreenPlatform {

private:
	// The last cursor shape read, kept while the system shows the same cursor handle.
	HCURSOR m_cursor_handle;
	CursorShape m_cursor;
	bool m_cursor_valid;

public:
	Win32Screen();

	std::vector<ScreenRect> GetMonitors() override;
	bool GetCursorPosition(int32_t* x, int32_t* y) override;
	bool GetCursorImage(CursorImage* image) override;
	std::unique_ptr<ScreenGrabber> CreateGrabber(UserText* error) override;
	std::unique_ptr<ScreenDuplicator> CreateDuplicator(const ScreenRect& rect, DuplicationStatus* status,
													   UserText* error) override;
	const char* GetDuplicationName() override { return "DXGI desktop duplication"; }

};

// Reads rectangles of the desktop with BitBlt from the screen's device context into a top-down 32-bit
// DIB section, which is the image handed out.
class Win32Grabber : public ScreenGrabber {

private:
	HDC m_memory_dc;
	HBITMAP m_bitmap;
	HGDIOBJ m_previous_bitmap;
	uint8_t* m_bits;
	unsigned int m_width, m_height;
	int64_t m_image_time;

public:
	~Win32Grabber() override;

	// Null with the reason in `error` if the screen's device context or a memory one can't be had.
	static std::unique_ptr<Win32Grabber> Create(UserText* error);

	bool Prepare(unsigned int width, unsigned int height) override;
	GrabResult Grab(int32_t x, int32_t y) override;
	ScreenImage GetImage() override;
	int64_t GetImageTime() override { return m_image_time; }

private:
	Win32Grabber();
	void FreeBitmap();

};

// The frames of one duplicated monitor, as Win32Duplicator consumes them. Coordinates are relative to
// the monitor's top-left corner.
class DuplicationFrames {

public:
	enum class WaitResult {
		// A frame came. `changed` holds the parts of the monitor whose pixels changed since the
		// previous frame (nothing when only the pointer moved); the frame stays readable until the next Wait.
		FRAME,
		// A frame came that only moved the pointer, before any that carried the desktop's image: there
		// is nothing to read yet.
		NO_IMAGE_YET,
		TIMEOUT,
		// The duplication broke for good.
		LOST,
		// The duplication stopped for now (another desktop, a mode change, a full-screen program).
		INTERRUPTED,
	};

public:
	virtual ~DuplicationFrames() = default;

	// Waits at most `timeout_ms` for the next frame (0: only takes one that is already there).
	virtual WaitResult Wait(unsigned int timeout_ms, std::vector<ScreenRect>* changed) = 0;

	// Copies the rectangle `part` of the latest frame into `image` (the monitor's size) at the same
	// place. Only called after a FRAME. False if the duplication broke.
	virtual bool Read(const ScreenRect& part, const ScreenImage& image) = 0;

};

// A monitor's image kept up to date from its frames: the parts that frames report as changed are
// remembered as stale, and only the stale parts inside the caller's area are read.
class Win32Duplicator : public ScreenDuplicator {

private:
	ScreenRect m_rect;
	std::unique_ptr<DuplicationFrames> m_frames;
	std::vector<uint8_t> m_image;
	// Parts of the monitor (monitor coordinates) where the image differs from the latest frame.
	StaleRegion m_stale;
	bool m_has_frame, m_has_image;
	int64_t m_image_time;

public:
	// `rect`: the monitor in desktop coordinates; `frames` delivers its frames.
	Win32Duplicator(const ScreenRect& rect, std::unique_ptr<DuplicationFrames> frames);

	ScreenRect GetRect() override { return m_rect; }
	AcquireResult Acquire(unsigned int timeout_ms, const ScreenRect& area) override;
	bool HasImage() override { return m_has_image; }
	int64_t GetImageTime() override { return m_image_time; }
	ScreenImage GetImage() override;

private:
	// Takes the frame's changes into the stale list (`timed_out` tells whether no frame came). LOST or
	// INTERRUPTED when the duplication ended, else nothing.
	std::optional<AcquireResult> TakeFrame(unsigned int timeout_ms, bool* timed_out);

};

// Desktop duplication of one output through DXGI: each acquired frame is copied into a staging
// texture on the graphics card, from which the changed parts are read when they are needed.
class DxgiFrames : public DuplicationFrames {

private:
	Microsoft::WRL::ComPtr<ID3D11Device> m_device;
	Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_context;
	Microsoft::WRL::ComPtr<IDXGIOutputDuplication> m_duplication;
	Microsoft::WRL::ComPtr<ID3D11Texture2D> m_staging;
	unsigned int m_width, m_height;
	std::vector<uint8_t> m_metadata;
	// Whether a frame with the desktop's image has been copied into m_staging.
	bool m_has_copy;

public:
	// The duplication of the first output (adapters and outputs in DXGI's order) that is attached to
	// the desktop, not rotated and contains `rect`; `monitor` gets the output's desktop rectangle.
	// Null with the reason in `status`: NO_MONITOR when outputs exist but none qualifies, NOT_NOW when the
	// output that shows `rect` is rotated (left to GDI, looked at again later) or the system refuses the
	// duplication for the moment, UNAVAILABLE (with `error`) when DXGI knows no output at all or a step of
	// setting up the duplication fails for good.
	static std::unique_ptr<DxgiFrames> Create(const ScreenRect& rect, ScreenRect* monitor,
											  ScreenPlatform::DuplicationStatus* status, UserText* error);
	// The same, searching the adapters of `factory`.
	static std::unique_ptr<DxgiFrames> Create(IDXGIFactory1* factory, const ScreenRect& rect, ScreenRect* monitor,
											  ScreenPlatform::DuplicationStatus* status, UserText* error);

	WaitResult Wait(unsigned int timeout_ms, std::vector<ScreenRect>* changed) override;
	bool Read(const ScreenRect& part, const ScreenImage& image) override;

private:
	DxgiFrames();
	// The frame's changed parts from its metadata; false if the metadata can't be read.
	bool ChangedParts(const DXGI_OUTDUPL_FRAME_INFO& info, std::vector<ScreenRect>* changed);

};

}
