/*
 * Converts actions to and from their request words, decides when received bytes settle a request,
 * and writes and reads answer lines. The instance uses ParseControlRequest and ControlAnswerLine;
 * the client uses ParseControlAnswer. A ControlCall sends at most one answer, from Answer or else
 * from its destructor.
 */
#include "platform/ControlProtocol.h"

#include <iterator>
#include <utility>

namespace Platform {

namespace {

// Indexed by the ControlAction value, so the order must follow the enum's.
const char* const ACTION_NAMES[] = {"start", "pause", "save", "cancel"};

const char ERROR_PREFIX[] = "error: ";

}

const char* ControlActionName(ControlAction action) {
	return ACTION_NAMES[int(action)];
}

bool ControlActionFromName(const std::string& name, ControlAction* action) {
	for(int i = 0; i < int(std::size(ACTION_NAMES)); ++i) {
		if(name == ACTION_NAMES[i]) {
			*action = ControlAction(i);
			return true;
		}
	}
	return false;
}

bool ParseControlRequest(const std::string& received, bool ended, ControlAction* action, std::string* error) {
	error->clear();
	size_t end = received.find('\n');
	if(end == std::string::npos) {
		// The newline counts toward the limit, so 64 bytes without one can never become a valid
		// line.
		if(received.size() >= CONTROL_REQUEST_MAX_BYTES)
			*error = "the request is too long";
		else if(ended)
			*error = "the request line is unfinished";
		else
			return false;
		return true;
	}
	// end + 1 is the line with its newline; anything after it, as in "start\nsave\n", is refused.
	if(end + 1 > CONTROL_REQUEST_MAX_BYTES)
		*error = "the request is too long";
	else if(end + 1 != received.size())
		*error = "only one request line per connection";
	else if(!ControlActionFromName(received.substr(0, end), action))
		*error = "unknown request, expected start, pause, save or cancel";
	return true;
}

std::string ControlAnswerLine(const std::string& error) {
	if(error.empty())
		return "ok\n";
	// sizeof counts the terminating NUL (8), so 1016 text bytes plus the 7-byte prefix and the
	// newline make exactly 1024.
	std::string text = error.substr(0, CONTROL_ANSWER_MAX_BYTES - sizeof(ERROR_PREFIX));
	for(char& c : text) {
		if(c == '\n' || c == '\r')
			c = ' ';
	}
	// The text is UTF-8: a character cut in half would spoil the line, so it goes.
	if(text.size() < error.size()) {
		size_t start = text.size();
		// Steps back over continuation bytes to the last lead byte; a character missing bytes is
		// dropped, e.g. a trailing E2 82 loses both.
		while(start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xc0) == 0x80)
			--start;
		if(start > 0) {
			unsigned char lead = static_cast<unsigned char>(text[start - 1]);
			size_t length = (lead >= 0xf0)? 4 : (lead >= 0xe0)? 3 : (lead >= 0xc0)? 2 : 1;
			if(text.size() - (start - 1) < length)
				text.erase(start - 1);
		}
	}
	return ERROR_PREFIX + text + "\n";
}

ControlReply ParseControlAnswer(const std::string& received) {
	ControlReply reply;
	if(received.empty()) {
		reply.text = "the running instance closed the connection without an answer";
	} else if(received.back() != '\n') {
		reply.text = "the running instance's answer is unfinished";
	} else if(received == "ok\n") {
		reply.status = ControlReply::Status::DONE;
	} else if(received.compare(0, sizeof(ERROR_PREFIX) - 1, ERROR_PREFIX) == 0) {
		reply.status = ControlReply::Status::NOT_DONE;
		// Dropping 8 bytes removes the 7-byte prefix and the final newline: "error: busy\n" gives
		// "busy".
		reply.text = received.substr(sizeof(ERROR_PREFIX) - 1, received.size() - sizeof(ERROR_PREFIX));
	} else {
		reply.text = "the running instance gave an answer that is not understood";
	}
	return reply;
}

ControlCall::ControlCall(ControlAction action, std::function<void(const std::string& line)> send)
	: m_action(action), m_send(std::move(send)) {}

ControlCall::~ControlCall() {
	Answer("the request was dropped without being carried out");
}

void ControlCall::Answer(const std::string& error) {
	if(!m_send)
		return;
	// Cleared before sending, so a later Answer or the destructor sends nothing.
	std::function<void(const std::string&)> send = std::move(m_send);
	m_send = nullptr;
	send(ControlAnswerLine(error));
}

}
