// The bookkeeping of which parts of a kept screen image are out of date.
#include "platform/StaleRegion.h"

#include <gtest/gtest.h>

namespace {

using Platform::ScreenRect;
using Platform::StaleRegion;

int64_t Area(const ScreenRect& r) {
	return int64_t(r.x2 - r.x1) * (r.y2 - r.y1);
}

TEST(StaleRegion, ReadingLeavesWhatIsAroundAndAddingIsClipped) {
	StaleRegion region({-100, 0, 100, 100}); // a monitor left of the primary one reaches below zero
	EXPECT_EQ(region.BoundsInside({-100, 0, 100, 100}), (ScreenRect{-100, 0, 100, 100}));

	region.Remove({-100, 0, 100, 100});
	EXPECT_TRUE(region.BoundsInside({-100, 0, 100, 100}).IsEmpty());

	region.Add({50, 50, 500, 500}); // reaches past the monitor
	region.Add({60, 60, 70, 70});   // inside what is already stale: no new rectangle
	EXPECT_EQ(region.Rects().size(), 1u);
	EXPECT_EQ(region.BoundsInside({0, 0, 1000, 1000}), (ScreenRect{50, 50, 100, 100}));
	EXPECT_EQ(region.BoundsInside({0, 0, 60, 60}), (ScreenRect{50, 50, 60, 60}));

	// Reading the middle of a stale part leaves the frame around it stale, and nothing else.
	region.Remove({60, 60, 90, 90});
	int64_t stale = 0;
	for(const ScreenRect& r : region.Rects()) {
		EXPECT_FALSE(r.Overlaps({60, 60, 90, 90}));
		stale += Area(r);
	}
	EXPECT_EQ(stale, 50 * 50 - 30 * 30);
	EXPECT_EQ(region.BoundsInside({0, 0, 1000, 1000}), (ScreenRect{50, 50, 100, 100}));
}

TEST(StaleRegion, TooManyChangesMergeWhereItCostsLeast) {
	StaleRegion region({0, 0, 4000, 4000});
	region.Remove({0, 0, 4000, 4000});
	// Small changes along the top edge, and one far away in the corner the recording shows.
	for(int i = 0; i < int(StaleRegion::MAX_RECTS); ++i)
		region.Add({i * 200, 0, i * 200 + 10, 10});
	region.Add({3900, 3900, 3910, 3910});
	EXPECT_LE(region.Rects().size(), StaleRegion::MAX_RECTS);
	// The far change stays on its own: merging never spreads the top edge's changes over the corner.
	EXPECT_EQ(region.BoundsInside({3000, 3000, 4000, 4000}), (ScreenRect{3900, 3900, 3910, 3910}));
	EXPECT_TRUE(region.BoundsInside({0, 100, 3000, 3000}).IsEmpty());
}

}
