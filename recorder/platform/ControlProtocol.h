#pragma once

#include <cstddef>
#include <functional>
#include <string>

// What a running instance and `vistrel --control` say to each other, the same on every system. A
// client connects, sends one request line ("start\n", "pause\n", "save\n" or "cancel\n") and waits; the
// instance answers with one line once it has acted on the request, "ok\n" or "error: TEXT\n", and
// closes the connection. Nothing here touches the system; any thread.
namespace Platform {

enum class ControlAction {
	START,
	PAUSE,
	SAVE,
	CANCEL,
};

// The longest request line, its "\n" included; a longer one is answered with an error unread.
constexpr size_t CONTROL_REQUEST_MAX_BYTES = 64;
// The longest answer line a client reads; the instance shortens its error texts to fit.
constexpr size_t CONTROL_ANSWER_MAX_BYTES = 1024;
// How long a client waits for the answer: a save may take a while to encode what is still queued.
constexpr int CONTROL_ANSWER_TIMEOUT_MS = 30000;

// "start", "pause", "save", "cancel".
const char* ControlActionName(ControlAction action);
// The action of that name (exactly as ControlActionName writes it); false for anything else.
bool ControlActionFromName(const std::string& name, ControlAction* action);

// Decides on the bytes a client has sent so far (`ended`: it will send nothing more). Returns false
// while more bytes may make a request of them; true once decided: either `*action` is what was asked,
// with `*error` empty, or `*error` is the text to answer with (an unknown request, a line that is too
// long or unfinished, anything after the line).
bool ParseControlRequest(const std::string& received, bool ended, ControlAction* action, std::string* error);

// The answer line: "ok\n" for an empty `error`, else "error: " and the text (line breaks made spaces,
// shortened to fit CONTROL_ANSWER_MAX_BYTES) and "\n".
std::string ControlAnswerLine(const std::string& error);

// What became of a request, as the client sees it.
struct ControlReply {
	enum class Status {
		DONE,        // "ok": the instance carried it out
		NOT_DONE,    // the instance could not carry it out; `text` says why
		NO_INSTANCE, // no instance of this user listens
		FAILED,      // no answer (the connection failed, timed out or was refused); `text` says why
	};
	Status status = Status::FAILED;
	std::string text;
};

// The reply that the bytes read until the instance closed the connection (or the first "\n") mean.
ControlReply ParseControlAnswer(const std::string& received);

// One request that an instance has taken in. The client waits until it is answered: the connection
// stays open until then. Not copied; an unanswered call answers with an error when it goes away, so
// no client is left waiting for a request that was dropped. The thread that owns it answers it.
class ControlCall {

private:
	ControlAction m_action;
	// Sends an answer line and closes the connection; empty once answered.
	std::function<void(const std::string& line)> m_send;

public:
	ControlCall(ControlAction action, std::function<void(const std::string& line)> send);
	ControlCall(const ControlCall&) = delete;
	ControlCall& operator=(const ControlCall&) = delete;
	~ControlCall();

	ControlAction GetAction() const { return m_action; }

	// Answers: done for an empty `error`, else not done with that text (UTF-8, one line). Only the
	// first answer is sent; a client that has gone away is no failure.
	void Answer(const std::string& error);

};

}
