#pragma once

#include "platform/ScreenCapture.h"

#include <cstddef>
#include <vector>

namespace Platform {

// What is left of `rects` once `cut` is taken out of them: each rectangle that `cut` overlaps is
// replaced by the pieces around it (above, left, right, below).
std::vector<ScreenRect> SubtractRect(const std::vector<ScreenRect>& rects, const ScreenRect& cut);

// The parts of a kept copy of the screen that changed since they were last read, as a few
// rectangles inside fixed bounds. Everything is stale at first.
class StaleRegion {
public:
	// More rectangles than this are merged, so that bookkeeping stays cheap whatever the screen does.
	static constexpr size_t MAX_RECTS = 16;

private:
	ScreenRect m_bounds;
	std::vector<ScreenRect> m_rects;

public:
	explicit StaleRegion(const ScreenRect& bounds);

	// Marks `rect` (clipped to the bounds) as changed.
	void Add(const ScreenRect& rect);

	// The bounding box of what is stale inside `area`; empty when nothing is.
	ScreenRect BoundsInside(const ScreenRect& area) const;

	// Marks `rect` as read: what is left of each stale rectangle around it stays.
	void Remove(const ScreenRect& rect);

	const std::vector<ScreenRect>& Rects() const { return m_rects; }
};

}
