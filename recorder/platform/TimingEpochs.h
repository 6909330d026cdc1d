#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// When an audio stream's time 0 was on our clock, estimated from the audio server's timing updates
// (each gives "now minus the stream's time"). The estimate is the median of the last three updates (the
// lower of two, the only one of one), so one update noticed late does not shift the timeline while a
// real change is followed two updates later. Updates taken while the device is suspended lack its
// latency (the server reports none then) and are not used; a suspension or a resume starts over, so
// none of them is still in the median afterwards. Not thread-safe: the owner's lock guards it.
namespace Platform {

class TimingEpochs {
private:
	static constexpr size_t COUNT = 3;
	std::vector<int64_t> m_epochs; // newest last
	bool m_suspended = false;

public:
	// An update: `epoch` is the moment the stream's time 0 was, microseconds on our clock.
	void Add(int64_t epoch) {
		if(m_suspended)
			return;
		m_epochs.push_back(epoch);
		if(m_epochs.size() > COUNT)
			m_epochs.erase(m_epochs.begin());
	}
	// The device was suspended or resumed (also when the server says so again).
	void SetSuspended(bool suspended) {
		if(suspended != m_suspended)
			m_epochs.clear();
		m_suspended = suspended;
	}
	// Forgets every update (the stream lost audio, or moved to another device).
	void Clear() { m_epochs.clear(); }
	bool Empty() const { return m_epochs.empty(); }
	// The estimate; only when not Empty.
	int64_t Get() const {
		if(m_epochs.size() < COUNT)
			return (m_epochs[0] < m_epochs.back())? m_epochs[0] : m_epochs.back();
		int64_t a = m_epochs[0], b = m_epochs[1], c = m_epochs[2];
		int64_t low = (a < b)? a : b, high = (a < b)? b : a;
		return (c < low)? low : (c > high)? high : c;
	}
};

}
