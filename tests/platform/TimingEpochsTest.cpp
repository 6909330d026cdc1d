// The stream epoch taken from an audio server's timing updates: the median that ignores one late
// update, and what a suspension of the device does to it.
#include "platform/TimingEpochs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
	enum Kind { UPDATE, SUSPEND, RESUME, CLEAR } kind;
	int64_t epoch = 0;
};

}

TEST(TimingEpochs, MedianOfTheLastUpdatesAndSuspension) {
	struct Case {
		const char* name;
		std::vector<Step> steps;
		bool empty;
		int64_t expected;
	};
	using S = Step;
	const Case cases[] = {
		{"one", {{S::UPDATE, 1000}}, false, 1000},
		{"two: the lower", {{S::UPDATE, 1200}, {S::UPDATE, 1000}}, false, 1000},
		{"one late update does not move it", {{S::UPDATE, 1000}, {S::UPDATE, 1009}, {S::UPDATE, 1400}}, false, 1009},
		{"a real change is followed two updates later", {{S::UPDATE, 1000}, {S::UPDATE, 1000}, {S::UPDATE, 900}, {S::UPDATE, 900}}, false, 900},
		{"only the last three count", {{S::UPDATE, 5000}, {S::UPDATE, 1000}, {S::UPDATE, 1001}, {S::UPDATE, 1002}}, false, 1001},
		// Suspended, the server reports no device latency: those updates are later by it, and not taken.
		{"updates while suspended are not taken", {{S::UPDATE, 1000}, {S::SUSPEND}, {S::UPDATE, 1040}, {S::UPDATE, 1040}}, true, 0},
		{"a resume starts over", {{S::UPDATE, 1000}, {S::UPDATE, 1000}, {S::SUSPEND}, {S::UPDATE, 1040}, {S::RESUME}, {S::UPDATE, 2000},
			{S::UPDATE, 2001}}, false, 2000},
		{"a repeated resume keeps what came after the first", {{S::SUSPEND}, {S::RESUME}, {S::UPDATE, 2000}, {S::RESUME}}, false, 2000},
		{"cleared", {{S::UPDATE, 1000}, {S::CLEAR}}, true, 0},
	};
	for(const Case& c : cases) {
		Platform::TimingEpochs epochs;
		for(const Step& step : c.steps) {
			switch(step.kind) {
				case Step::UPDATE: epochs.Add(step.epoch); break;
				case Step::SUSPEND: epochs.SetSuspended(true); break;
				case Step::RESUME: epochs.SetSuspended(false); break;
				case Step::CLEAR: epochs.Clear(); break;
			}
		}
		EXPECT_EQ(epochs.Empty(), c.empty) << c.name;
		if(!c.empty && !epochs.Empty())
			EXPECT_EQ(epochs.Get(), c.expected) << c.name;
	}
}
