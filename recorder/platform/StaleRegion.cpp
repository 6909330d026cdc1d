/*
 * Keeps the stale parts of a copy of the screen as a short list of rectangles clipped to fixed
 * bounds. Add drops a rectangle that one existing rectangle already contains, and merges the
 * cheapest pairs once the list grows past MAX_RECTS, so rectangles may overlap. Remove cuts a read
 * rectangle out of each stale one, and BoundsInside reports the box of what is left inside an
 * area.
 */
#include "platform/StaleRegion.h"

#include <algorithm>
#include <cstdint>

namespace Platform {

namespace {

ScreenRect Intersection(const ScreenRect& a, const ScreenRect& b) {
	return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

ScreenRect BoundingBox(const ScreenRect& a, const ScreenRect& b) {
	return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

int64_t Area(const ScreenRect& r) {
	return int64_t(r.x2 - r.x1) * (r.y2 - r.y1);
}

}

StaleRegion::StaleRegion(const ScreenRect& bounds) : m_bounds(bounds) {
	if(!bounds.IsEmpty())
		m_rects.push_back(bounds);
}

void StaleRegion::Add(const ScreenRect& rect) {
	ScreenRect r = Intersection(rect, m_bounds);
	if(r.IsEmpty())
		return;
	for(const ScreenRect& stale : m_rects) {
		if(stale.Contains(r))
			return;
	}
	m_rects.push_back(r);
	// Too many: merge the two whose bounding box adds the least area, so that scattered changes far
	// from the recorded area don't grow into one box that covers it.
	while(m_rects.size() > MAX_RECTS) {
		size_t best_i = 0, best_j = 1;
		int64_t best_cost = INT64_MAX;
		ScreenRect best_box = {0, 0, 0, 0};
		for(size_t i = 0; i < m_rects.size(); ++i) {
			for(size_t j = i + 1; j < m_rects.size(); ++j) {
				ScreenRect box = BoundingBox(m_rects[i], m_rects[j]);
				// The cost is the area the merge would newly cover. For example, {0,0,10,10} and
				// {10,0,20,10} give 200 - 100 - 100 = 0, so touching rectangles merge before
				// distant ones.
				int64_t cost = Area(box) - Area(m_rects[i]) - Area(m_rects[j]);
				if(cost < best_cost) {
					best_cost = cost;
					best_i = i;
					best_j = j;
					best_box = box;
				}
			}
		}
		m_rects[best_i] = best_box;
		m_rects.erase(m_rects.begin() + best_j);
	}
}

ScreenRect StaleRegion::BoundsInside(const ScreenRect& area) const {
	ScreenRect box = {0, 0, 0, 0};
	for(const ScreenRect& s : m_rects) {
		ScreenRect r = Intersection(s, area);
		if(r.IsEmpty())
			continue;
		// The box starts as {0,0,0,0}, so the first piece replaces it instead of being merged with
		// it, which would stretch the box to the origin.
		box = box.IsEmpty()? r : BoundingBox(box, r);
	}
	return box;
}

void StaleRegion::Remove(const ScreenRect& rect) {
	m_rects = SubtractRect(m_rects, rect);
}

std::vector<ScreenRect> SubtractRect(const std::vector<ScreenRect>& rects, const ScreenRect& cut) {
	std::vector<ScreenRect> pieces;
	for(const ScreenRect& s : rects) {
		if(!s.Overlaps(cut)) {
			pieces.push_back(s);
			continue;
		}
		// The pieces above and below span the whole width, and the side pieces only the
		// overlapping band, so the pieces never overlap. For example, s {0,0,10,10} minus cut
		// {2,2,5,5} gives {0,0,10,2}, {0,2,2,5}, {5,2,10,5} and {0,5,10,10}.
		int32_t top = std::max(s.y1, cut.y1), bottom = std::min(s.y2, cut.y2);
		if(s.y1 < cut.y1)
			pieces.push_back({s.x1, s.y1, s.x2, cut.y1});
		if(s.x1 < cut.x1)
			pieces.push_back({s.x1, top, cut.x1, bottom});
		if(cut.x2 < s.x2)
			pieces.push_back({cut.x2, top, s.x2, bottom});
		if(cut.y2 < s.y2)
			pieces.push_back({s.x1, cut.y2, s.x2, s.y2});
	}
	return pieces;
}

}
