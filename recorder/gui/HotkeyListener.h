#pragma once

#include "platform/GlobalHotkey.h"

#include <QObject>

#include <map>
#include <memory>

class HotkeyCallback;
class QSocketNotifier;
class QTimer;

// A hotkey as the recording page asks for it: the virtual-key code of the key and the program's
// modifier bits (Shift 1, Ctrl 2, Alt 4, Win/Super 8). Ordered by key, then modifiers.
struct Hotkey {
	unsigned int key, modifiers;
	bool operator<(const Hotkey& other) const { return key < other.key || (key == other.key && modifiers < other.modifiers); }
	bool operator==(const Hotkey& other) const { return key == other.key && modifiers == other.modifiers; }
};

// The one owner of the program's global hotkeys. Callbacks bind to combinations; a combination is
// grabbed from the window system while at least one callback is bound to it, and every press of it
// triggers all its callbacks in binding order. One instance per process, reachable through
// s_instance while it exists; created before the main window and destroyed after it. GUI thread only.
class HotkeyListener : public QObject {
	Q_OBJECT

public:
	typedef std::multimap<Hotkey, HotkeyCallback*>::iterator CallbackPosition;

	static HotkeyListener* s_instance;

private:
	// Null when the display offers no global hotkeys: bindings are then kept but never fire.
	std::unique_ptr<Platform::HotkeyService> m_service;
	QSocketNotifier* m_notifier;
	QTimer* m_poll_timer;

	std::multimap<Hotkey, HotkeyCallback*> m_callbacks;
	// Registration id -> hotkey, for the combinations that are grabbed now; ids only ever increase.
	std::map<unsigned int, Hotkey> m_registrations;
	unsigned int m_next_id;

public:
	// With the platform's own hotkey service (CreateHotkeyService). When there is none, a warning is
	// logged and the listener works without grabbing anything.
	HotkeyListener();
	// With `service` (tests); null means none.
	explicit HotkeyListener(std::unique_ptr<Platform::HotkeyService> service);
	~HotkeyListener();

	CallbackPosition BindCallback(unsigned int key, unsigned int modifiers, HotkeyCallback* callback);
	void UnbindCallback(CallbackPosition position);
	void GrabHotkey(const Hotkey& hotkey, bool grab);
	// Triggers the callbacks of registration `id`; unknown ids are ignored.
	void ProcessHotkey(unsigned int id);

	// Whether `hotkey` is grabbed now.
	bool IsGrabbed(const Hotkey& hotkey) const;
	// Whether there is a hotkey service to grab from.
	bool HasService() const { return m_service != nullptr; }

private slots:
	void OnEvents();

};

// One binding of a hotkey to an object that wants to hear it. Bound to at most one hotkey at a time;
// unbinds itself when destroyed. GUI thread only.
class HotkeyCallback : public QObject {
	Q_OBJECT

private:
	bool m_bound;
	HotkeyListener::CallbackPosition m_position;

public:
	explicit HotkeyCallback(QObject* parent = nullptr);
	~HotkeyCallback();

	// Binds to (key, modifiers), unbinding first. Nothing happens without a listener.
	void Bind(unsigned int key, unsigned int modifiers);
	void Unbind();
	bool IsBound() const { return m_bound; }
	// Whether the bound hotkey is grabbed, so that it fires (false: another program holds it, or the
	// system refused it).
	bool IsGrabbed() const;
	// Whether hotkeys can be grabbed at all here.
	static bool CanGrab();

	void Trigger() { emit Triggered(); }

signals:
	void Triggered();

};
