/*
 * Keeps callbacks per hotkey in a multimap and grabs a combination from the platform service when
 * its first callback binds, releasing it when its last one unbinds. Presses reach OnEvents through
 * a socket notifier on the service's descriptor or, without one, a 20 ms poll timer; each pressed
 * combination is matched against the current registrations and their callbacks are triggered.
 * HotkeyCallback objects reach the listener through s_instance, so binding does nothing before the
 * listener exists, and unbinding after it is gone only clears the flag.
 */
#include "gui/HotkeyListener.h"

#include "main/Logger.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <vector>

HotkeyListener* HotkeyListener::s_instance = nullptr;

namespace {

// How often the service is polled when it has no descriptor to watch.
constexpr int POLL_INTERVAL_MS = 20;

// On failure the reason is logged here, once, and the null service leaves the listener working
// without grabs.
std::unique_ptr<Platform::HotkeyService> CreateDefaultService() {
	std::string error;
	std::unique_ptr<Platform::HotkeyService> service = Platform::CreateHotkeyService(&error);
	if(service == nullptr) {
		Logger::LogWarning("[HotkeyListener::Init] " +
						   HotkeyListener::tr("Warning: Global hotkeys are not available (%1).").arg(QString::fromStdString(error)));
	}
	return service;
}

Platform::HotkeyCombination ToCombination(const Hotkey& hotkey) {
	return Platform::HotkeyCombination{hotkey.key, hotkey.modifiers};
}

}

HotkeyListener::HotkeyListener() : HotkeyListener(CreateDefaultService()) {}

HotkeyListener::HotkeyListener(std::unique_ptr<Platform::HotkeyService> service)
	: m_service(std::move(service)), m_notifier(nullptr), m_poll_timer(nullptr), m_next_id(1) {
	if(m_service != nullptr) {
		int descriptor = m_service->GetEventDescriptor();
		// A negative descriptor means there is nothing to watch, so the service is polled instead.
		if(descriptor >= 0) {
			m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
			connect(m_notifier, &QSocketNotifier::activated, this, &HotkeyListener::OnEvents);
		} else {
			m_poll_timer = new QTimer(this);
			connect(m_poll_timer, &QTimer::timeout, this, &HotkeyListener::OnEvents);
			m_poll_timer->start(POLL_INTERVAL_MS);
		}
	}
	// Set last, so callbacks only find a fully built listener.
	s_instance = this;
}

HotkeyListener::~HotkeyListener() {
	// Cleared first: callbacks destroyed later see no listener and leave the destroyed multimap
	// alone.
	s_instance = nullptr;
	// The notifier goes before the descriptor that it watches.
	delete m_notifier;
	m_notifier = nullptr;
	m_service.reset();
}

// Example: two callbacks on the same combination; the first grabs it, the second only adds an
// entry.
HotkeyListener::CallbackPosition HotkeyListener::BindCallback(unsigned int key, unsigned int modifiers, HotkeyCallback* callback) {
	Hotkey hotkey{key, modifiers};
	if(m_callbacks.find(hotkey) == m_callbacks.end())
		GrabHotkey(hotkey, true);
	// A multimap inserts after the equal entries, so callbacks fire in binding order.
	return m_callbacks.insert(std::make_pair(hotkey, callback));
}

// `position` must come from BindCallback and still be in the map; the grab is released only when
// no entry for the hotkey remains.
void HotkeyListener::UnbindCallback(CallbackPosition position) {
	Hotkey hotkey = position->first;
	m_callbacks.erase(position);
	if(m_callbacks.find(hotkey) == m_callbacks.end())
		GrabHotkey(hotkey, false);
}

void HotkeyListener::GrabHotkey(const Hotkey& hotkey, bool grab) {
	if(grab) {
		// The id is used up even when there is no service or the grab fails, so ids are never
		// reused.
		unsigned int id = m_next_id++;
		// Without a service the reason was logged once at start-up.
		if(m_service == nullptr)
			return;
		Platform::HotkeyService::GrabResult result = m_service->Grab(ToCombination(hotkey));
		// Answers that the service awaited may have brought presses along, which the descriptor won't announce.
		QMetaObject::invokeMethod(this, &HotkeyListener::OnEvents, Qt::QueuedConnection);
		if(result == Platform::HotkeyService::GrabResult::IN_USE) {
			Logger::LogWarning("[HotkeyListener::GrabHotkey] " +
							   tr("Warning: Can't register hotkey, it may already be in use by another application."));
			return;
		}
		if(result == Platform::HotkeyService::GrabResult::REFUSED) {
			Logger::LogWarning("[HotkeyListener::GrabHotkey] " + tr("Warning: Can't register hotkey, the system does not accept this combination."));
			return;
		}
		// Only successful grabs are recorded, so IsGrabbed stays false for refused or taken
		// combinations.
		m_registrations[id] = hotkey;
	} else {
		// Stops at the first registration for the hotkey and releases only that one.
		for(auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
			if(it->second == hotkey) {
				if(m_service != nullptr) {
					m_service->Release(ToCombination(hotkey));
					QMetaObject::invokeMethod(this, &HotkeyListener::OnEvents, Qt::QueuedConnection);
				}
				m_registrations.erase(it);
				return;
			}
		}
	}
}

void HotkeyListener::ProcessHotkey(unsigned int id) {
	auto registration = m_registrations.find(id);
	if(registration == m_registrations.end())
		return;
	// A receiver connected directly may bind, unbind or delete callbacks while they are triggered.
	std::vector<QPointer<HotkeyCallback>> callbacks;
	auto range = m_callbacks.equal_range(registration->second);
	for(auto it = range.first; it != range.second; ++it)
		callbacks.emplace_back(it->second);
	for(QPointer<HotkeyCallback>& callback : callbacks) {
		if(!callback.isNull())
			callback->Trigger();
	}
}

bool HotkeyListener::IsGrabbed(const Hotkey& hotkey) const {
	for(const auto& registration : m_registrations) {
		if(registration.second == hotkey)
			return true;
	}
	return false;
}

void HotkeyListener::OnEvents() {
	if(m_service == nullptr)
		return;
	// Ids are collected before processing because a triggered callback may unbind and erase
	// registrations during the loop.
	for(const Platform::HotkeyCombination& combination : m_service->ReadPressed()) {
		Hotkey hotkey{combination.key, combination.modifiers};
		std::vector<unsigned int> ids;
		for(const auto& registration : m_registrations) {
			if(registration.second == hotkey)
				ids.push_back(registration.first);
		}
		for(unsigned int id : ids)
			ProcessHotkey(id);
	}
	// A broken connection stays readable forever; the service then has no descriptor any more.
	if(m_notifier != nullptr && m_service->GetEventDescriptor() != m_notifier->socket()) {
		// Example: the notifier watched descriptor 7 and the service now reports -1, so the
		// notifier goes and the poll timer takes over.
		delete m_notifier;
		m_notifier = nullptr;
		m_poll_timer = new QTimer(this);
		connect(m_poll_timer, &QTimer::timeout, this, &HotkeyListener::OnEvents);
		m_poll_timer->start(POLL_INTERVAL_MS);
	}
}

HotkeyCallback::HotkeyCallback(QObject* parent) : QObject(parent), m_bound(false) {}

// Unbinding here keeps the multimap from holding a pointer to a destroyed callback.
HotkeyCallback::~HotkeyCallback() {
	Unbind();
}

void HotkeyCallback::Bind(unsigned int key, unsigned int modifiers) {
	// Unbinding first releases the old combination if this was its last callback.
	Unbind();
	if(HotkeyListener::s_instance == nullptr)
		return;
	m_position = HotkeyListener::s_instance->BindCallback(key, modifiers, this);
	m_bound = true;
}

bool HotkeyCallback::IsGrabbed() const {
	// m_position is only meaningful while m_bound is true, hence the check order.
	return m_bound && HotkeyListener::s_instance != nullptr && HotkeyListener::s_instance->IsGrabbed(m_position->first);
}

bool HotkeyCallback::CanGrab() {
	return HotkeyListener::s_instance != nullptr && HotkeyListener::s_instance->HasService();
}

void HotkeyCallback::Unbind() {
	if(!m_bound)
		return;
	// Without a listener the map m_position points into is gone, so only the flag is cleared.
	if(HotkeyListener::s_instance != nullptr)
		HotkeyListener::s_instance->UnbindCallback(m_position);
	m_bound = false;
}
