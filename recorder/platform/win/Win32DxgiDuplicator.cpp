#include "platform/Clock.h"
#include "platform/win/Win32PhysicalPixels.h"
#include "platform/win/Win32Screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using Microsoft::WRL::ComPtr;

namespace Platform {

namespace {

// This file's texts for the user, in a translation context of their own. They are not marked for the
// translation catalogue yet: it holds what the Linux program shows, and no program built for Windows
// shows them; untranslated, they appear in English.
UserText Text(const char* source, std::vector<std::string> arguments = {}) {
	return UserText{"Platform::Win32Screen", source, std::move(arguments)};
}

std::string HresultText(HRESULT result) {
	char text[16];
	std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(result));
	return text;
}

ScreenRect Intersection(const ScreenRect& a, const ScreenRect& b) {
	return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

}

// ---- The monitor's image, kept up to date from its frames ----

Win32Duplicator::Win32Duplicator(const ScreenRect& rect, std::unique_ptr<DuplicationFrames> frames)
	: m_rect(rect), m_frames(std::move(frames)),
	  m_image(size_t(std::max(rect.x2 - rect.x1, 0)) * size_t(std::max(rect.y2 - rect.y1, 0)) * 4, 0),
	  m_stale({0, 0, rect.x2 - rect.x1, rect.y2 - rect.y1}), m_has_frame(false), m_has_image(false), m_image_time(0) {}

ScreenImage Win32Duplicator::GetImage() {
	unsigned int width = unsigned(m_rect.x2 - m_rect.x1), height = unsigned(m_rect.y2 - m_rect.y1);
	return {m_image.data(), int(width * 4), width, height};
}

std::optional<ScreenDuplicator::AcquireResult> Win32Duplicator::TakeFrame(unsigned int timeout_ms, bool* timed_out) {
	std::vector<ScreenRect> changed;
	*timed_out = false;
	switch(m_frames->Wait(timeout_ms, &changed)) {
		case DuplicationFrames::WaitResult::FRAME: {
			m_has_frame = true;
			for(const ScreenRect& part : changed)
				m_stale.Add(part);
			return std::nullopt;
		}
		case DuplicationFrames::WaitResult::NO_IMAGE_YET: {
			return std::nullopt;
		}
		case DuplicationFrames::WaitResult::TIMEOUT: {
			*timed_out = true;
			return std::nullopt;
		}
		case DuplicationFrames::WaitResult::INTERRUPTED: return AcquireResult::INTERRUPTED;
		case DuplicationFrames::WaitResult::LOST: break;
	}
	return AcquireResult::LOST;
}

ScreenDuplicator::AcquireResult Win32Duplicator::Acquire(unsigned int timeout_ms, const ScreenRect& area) {
	int64_t start = MonotonicMicroseconds();
	ScreenRect local = {area.x1 - m_rect.x1, area.y1 - m_rect.y1, area.x2 - m_rect.x1, area.y2 - m_rect.y1};
	ScreenRect clipped = Intersection(local, {0, 0, m_rect.x2 - m_rect.x1, m_rect.y2 - m_rect.y1});

	// Whatever came since the last call first, without waiting.
	bool timed_out;
	if(std::optional<AcquireResult> ended = TakeFrame(0, &timed_out))
		return *ended;
	ScreenRect part = m_has_frame? m_stale.BoundsInside(clipped) : ScreenRect{0, 0, 0, 0};
	if(part.IsEmpty() && timeout_ms != 0) {
		// Frames that change only other parts of the monitor are remembered and the wait goes on.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		for( ; ; ) {
			auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
			if(remaining <= 0)
				break;
			if(std::optional<AcquireResult> ended = TakeFrame(unsigned(remaining), &timed_out))
				return *ended;
			if(timed_out)
				break;
			part = m_has_frame? m_stale.BoundsInside(clipped) : ScreenRect{0, 0, 0, 0};
			if(!part.IsEmpty())
				break;
		}
	}
	if(part.IsEmpty()) {
		// Before the first frame there is no image at all (HasImage stays false).
		if(m_has_image)
			m_image_time = start;
		return AcquireResult::NO_NEW_IMAGE;
	}
	ScreenImage image = GetImage();
	if(!m_frames->Read(part, image))
		return AcquireResult::LOST;
	// The frame read is the newest there is: every frame that came before this call was taken.
	m_image_time = MonotonicMicroseconds();
	m_stale.Remove(part);
	m_has_image = true;
	return AcquireResult::NEW_IMAGE;
}

// ---- DXGI desktop duplication ----

DxgiFrames::DxgiFrames() : m_width(0), m_height(0), m_has_copy(false) {}

namespace {

// Errors after which the duplication can be set up again once the cause is gone: another desktop
// (a security prompt, the lock screen), a mode change, a full-screen program that took the output.
bool IsInterruption(HRESULT result) {
	return result == DXGI_ERROR_ACCESS_LOST || result == E_ACCESSDENIED || result == DXGI_ERROR_NOT_CURRENTLY_AVAILABLE
			|| result == DXGI_ERROR_SESSION_DISCONNECTED || result == DXGI_ERROR_MODE_CHANGE_IN_PROGRESS;
}

}

std::unique_ptr<DxgiFrames> DxgiFrames::Create(const ScreenRect& rect, ScreenRect* monitor,
											   ScreenPlatform::DuplicationStatus* status, UserText* error) {
	ComPtr<IDXGIFactory1> factory;
	HRESULT result = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf()));
	if(FAILED(result)) {
		*status = ScreenPlatform::DuplicationStatus::UNAVAILABLE;
		*error = Text("DXGI is not available (error %1).", {HresultText(result)});
		return nullptr;
	}
	return Create(factory.Get(), rect, monitor, status, error);
}

std::unique_ptr<DxgiFrames> DxgiFrames::Create(IDXGIFactory1* factory, const ScreenRect& rect, ScreenRect* monitor,
											   ScreenPlatform::DuplicationStatus* status, UserText* error) {
	using Status = ScreenPlatform::DuplicationStatus;
	ScopedPhysicalPixels physical;
	auto unavailable = [&](const char* source, HRESULT result) -> std::unique_ptr<DxgiFrames> {
		*status = Status::UNAVAILABLE;
		*error = Text(source, {HresultText(result)});
		return nullptr;
	};

	// The first output that shows the whole rectangle, on the adapter that drives it.
	ComPtr<IDXGIAdapter1> adapter;
	ComPtr<IDXGIOutput> output;
	DXGI_OUTPUT_DESC output_desc = {};
	bool any_output = false, rotated = false;
	for(UINT i = 0; output == nullptr; ++i) {
		ComPtr<IDXGIAdapter1> candidate_adapter;
		// (Past the last one comes DXGI_ERROR_NOT_FOUND; any other failure ends the search as well.)
		if(FAILED(factory->EnumAdapters1(i, candidate_adapter.GetAddressOf())) || candidate_adapter == nullptr)
			break;
		for(UINT j = 0; ; ++j) {
			ComPtr<IDXGIOutput> candidate;
			if(FAILED(candidate_adapter->EnumOutputs(j, candidate.GetAddressOf())) || candidate == nullptr)
				break;
			DXGI_OUTPUT_DESC desc;
			if(FAILED(candidate->GetDesc(&desc)) || !desc.AttachedToDesktop)
				continue;
			any_output = true;
			const RECT& d = desc.DesktopCoordinates;
			if(rect.x1 >= d.left && rect.y1 >= d.top && d.right >= rect.x2 && d.bottom >= rect.y2) {
				// A rotated output's image comes unrotated; it is left to GDI until it is turned back.
				if(desc.Rotation != DXGI_MODE_ROTATION_IDENTITY && desc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED) {
					rotated = true;
					continue;
				}
				adapter = candidate_adapter;
				output = candidate;
				output_desc = desc;
				break;
			}
		}
	}
	if(output == nullptr) {
		if(rotated) {
			*status = Status::NOT_NOW;
			return nullptr;
		}
		if(!any_output)
			return unavailable("DXGI reports no monitor attached to the desktop (error %1).",
							   DXGI_ERROR_NOT_FOUND);
		*status = Status::NO_MONITOR;
		return nullptr;
	}

	std::unique_ptr<DxgiFrames> frames(new DxgiFrames());
	ComPtr<IDXGIOutput1> output1;
	HRESULT result = output.As(&output1);
	if(FAILED(result))
		return unavailable("The monitor's DXGI output is older than DXGI 1.2 (error %1).", result);
	const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
	D3D_FEATURE_LEVEL level;
	result = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, UINT(std::size(levels)), D3D11_SDK_VERSION,
							   frames->m_device.GetAddressOf(), &level, frames->m_context.GetAddressOf());
	if(FAILED(result))
		return unavailable("Can't create a Direct3D 11 device for the monitor (error %1).", result);
	result = output1->DuplicateOutput(frames->m_device.Get(), frames->m_duplication.GetAddressOf());
	if(IsInterruption(result)) {
		*status = Status::NOT_NOW;
		return nullptr;
	}
	if(FAILED(result))
		return unavailable("Desktop duplication of the monitor failed (error %1).", result);
	DXGI_OUTDUPL_DESC duplication_desc;
	frames->m_duplication->GetDesc(&duplication_desc);
	frames->m_width = duplication_desc.ModeDesc.Width;
	frames->m_height = duplication_desc.ModeDesc.Height;
	D3D11_TEXTURE2D_DESC texture = {};
	texture.Width = frames->m_width;
	texture.Height = frames->m_height;
	texture.MipLevels = 1;
	texture.ArraySize = 1;
	texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
	texture.SampleDesc.Count = 1;
	texture.SampleDesc.Quality = 0;
	texture.Usage = D3D11_USAGE_STAGING;
	texture.BindFlags = 0;
	texture.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
	texture.MiscFlags = 0;
	result = frames->m_device->CreateTexture2D(&texture, nullptr, frames->m_staging.GetAddressOf());
	if(FAILED(result))
		return unavailable("Can't create the staging texture for desktop duplication (error %1).", result);

	const RECT& d = output_desc.DesktopCoordinates;
	*monitor = {d.left, d.top, d.right, d.bottom};
	*status = Status::OK;
	return frames;
}

bool DxgiFrames::ChangedParts(const DXGI_OUTDUPL_FRAME_INFO& info, std::vector<ScreenRect>* changed) {
	if(info.TotalMetadataBufferSize == 0)
		return false;
	if(m_metadata.size() < info.TotalMetadataBufferSize)
		m_metadata.resize(info.TotalMetadataBufferSize);
	// Moved parts first (their destinations changed), then the dirty ones, in the same buffer.
	UINT used = 0;
	if(FAILED(m_duplication->GetFrameMoveRects(UINT(m_metadata.size()), reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(m_metadata.data()), &used)))
		return false;
	const auto* moves = reinterpret_cast<const DXGI_OUTDUPL_MOVE_RECT*>(m_metadata.data());
	for(size_t i = 0; i < used / sizeof(DXGI_OUTDUPL_MOVE_RECT); ++i) {
		const RECT& r = moves[i].DestinationRect;
		changed->push_back({r.left, r.top, r.right, r.bottom});
	}
	UINT dirty_used = 0;
	if(FAILED(m_duplication->GetFrameDirtyRects(UINT(m_metadata.size()), reinterpret_cast<RECT*>(m_metadata.data()), &dirty_used)))
		return false;
	const RECT* dirty = reinterpret_cast<const RECT*>(m_metadata.data());
	for(size_t i = 0; i < dirty_used / sizeof(RECT); ++i)
		changed->push_back({dirty[i].left, dirty[i].top, dirty[i].right, dirty[i].bottom});
	return true;
}

DuplicationFrames::WaitResult DxgiFrames::Wait(unsigned int timeout_ms, std::vector<ScreenRect>* changed) {
	DXGI_OUTDUPL_FRAME_INFO info;
	ComPtr<IDXGIResource> resource;
	HRESULT result = m_duplication->AcquireNextFrame(timeout_ms, &info, resource.GetAddressOf());
	if(result == DXGI_ERROR_WAIT_TIMEOUT)
		return WaitResult::TIMEOUT;
	if(IsInterruption(result))
		return WaitResult::INTERRUPTED;
	if(FAILED(result))
		return WaitResult::LOST;
	bool ok = true;
	// A frame without a present time only moved the pointer: the desktop image is the same.
	if(info.LastPresentTime.QuadPart != 0) {
		ComPtr<ID3D11Texture2D> texture;
		ok = SUCCEEDED(resource.As(&texture));
		if(ok) {
			if(!ChangedParts(info, changed)) {
				changed->clear();
				changed->push_back({0, 0, LONG(m_width), LONG(m_height)});
			}
			// The staging texture always holds the newest desktop image, so parts that are read
			// later (when the caller's area reaches them) are current too.
			m_context->CopyResource(m_staging.Get(), texture.Get());
			m_has_copy = true;
		}
	}
	resource.Reset();
	result = m_duplication->ReleaseFrame();
	if(IsInterruption(result))
		return WaitResult::INTERRUPTED;
	if(FAILED(result) || !ok)
		return WaitResult::LOST;
	// Until a frame has brought the desktop's image, the staging texture holds nothing to read.
	return m_has_copy? WaitResult::FRAME : WaitResult::NO_IMAGE_YET;
}

bool DxgiFrames::Read(const ScreenRect& part, const ScreenImage& image) {
	D3D11_MAPPED_SUBRESOURCE mapped;
	if(FAILED(m_context->Map(m_staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
		return false;
	// The mode and the desktop rectangle agree for an unrotated output; the overlap is copied in any case.
	ScreenRect r = Intersection(part, {0, 0, int32_t(std::min(m_width, image.width)), int32_t(std::min(m_height, image.height))});
	for(int32_t y = r.y1; y < r.y2; ++y) {
		const uint8_t* from = static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch + size_t(r.x1) * 4;
		uint8_t* to = image.data + ptrdiff_t(y) * image.stride + ptrdiff_t(r.x1) * 4;
		std::memcpy(to, from, size_t(r.x2 - r.x1) * 4);
	}
	m_context->Unmap(m_staging.Get(), 0);
	return true;
}

}
