#pragma once

// What the control channel's tests send and expect on every system (tests/signals on Linux,
// tests/windows under Wine), and how they serve the channel as the GUI's event loop does.
#include "platform/ControlChannel.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace controltest {

using Platform::ControlAction;
using Platform::ControlCall;
using Platform::ControlChannel;
using Platform::ControlReply;

constexpr int CLIENT_TIMEOUT_MS = 10000;

// Requests as the window answers them: done, or not done with its reason.
struct RequestCase {
	ControlAction action;
	std::string error;
	ControlReply::Status status;
};
inline const std::vector<RequestCase> REQUEST_CASES = {
	{ControlAction::START, "", ControlReply::Status::DONE},
	{ControlAction::PAUSE, "", ControlReply::Status::DONE},
	{ControlAction::SAVE, "nothing has been recorded, there is nothing to save", ControlReply::Status::NOT_DONE},
	{ControlAction::CANCEL, "", ControlReply::Status::DONE},
};

// Bytes that are no request, sent in one write, and the answer the client gets before the instance
// closes the connection.
struct GarbageCase {
	const char* name;
	std::string sent;
	std::string answer;
};
inline const std::string UNKNOWN_ANSWER = "error: unknown request, expected start, pause, save or cancel\n";
inline const std::string TOO_LONG_ANSWER = "error: the request is too long\n";
inline const std::vector<GarbageCase> GARBAGE_CASES = {
	{"unknown", "stop\n", UNKNOWN_ANSWER},
	{"capitals", "Save\n", UNKNOWN_ANSWER},
	{"carriage return", "save\r\n", UNKNOWN_ANSWER},
	{"empty line", "\n", UNKNOWN_ANSWER},
	{"two requests", "start\nsave\n", "error: only one request line per connection\n"},
	{"longest line", std::string(Platform::CONTROL_REQUEST_MAX_BYTES - 1, 's') + "\n", UNKNOWN_ANSWER},
	{"line too long", std::string(Platform::CONTROL_REQUEST_MAX_BYTES, 's') + "\n", TOO_LONG_ANSWER},
	{"endless line", std::string(8192, 's'), TOO_LONG_ANSWER},
};

// A channel at `address`, where nothing listened before.
inline std::unique_ptr<ControlChannel> OpenChannel(const std::string& address) {
	bool another_instance = true;
	std::string error;
	std::unique_ptr<ControlChannel> channel = Platform::OpenControlChannel(address, &another_instance, &error);
	EXPECT_NE(channel, nullptr) << error;
	EXPECT_FALSE(another_instance);
	return channel;
}

template<typename T>
bool IsReady(const std::future<T>& future) {
	return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

inline std::future<ControlReply> SendLater(const std::string& address, ControlAction action) {
	return std::async(std::launch::async, [address, action]() { return Platform::SendControlRequest(address, action, CLIENT_TIMEOUT_MS); });
}

inline bool WaitReadable(int descriptor, int timeout_ms) {
#ifdef _WIN32
	fd_set readable;
	FD_ZERO(&readable);
	FD_SET(SOCKET(descriptor), &readable);
	timeval timeout = {0, timeout_ms * 1000};
	return select(0, &readable, nullptr, nullptr, &timeout) == 1;
#else
	pollfd p = {descriptor, POLLIN, 0};
	return poll(&p, 1, timeout_ms) == 1;
#endif
}

// Reads the channel as the GUI's event loop does (woken by its descriptor) until `done` holds, or for
// at most 20 s; every call is handed to `take`, every refused peer added to `refused`.
inline void ServeUntil(ControlChannel* channel, const std::function<bool()>& done, const std::function<void(std::unique_ptr<ControlCall>)>& take,
					   std::vector<std::string>* refused) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while(!done() && std::chrono::steady_clock::now() < deadline) {
		if(!WaitReadable(channel->GetEventDescriptor(), 50))
			continue;
		for(std::unique_ptr<ControlCall>& call : channel->ReadCalls(refused))
			take(std::move(call));
	}
}

// The replies to REQUEST_CASES, in their order, once each was answered as the case says: what the
// window answered, and nothing else.
inline void ExpectRepliesToRequestCases(std::vector<std::future<ControlReply>>* replies) {
	ASSERT_EQ(replies->size(), REQUEST_CASES.size());
	for(size_t i = 0; i < REQUEST_CASES.size(); ++i) {
		SCOPED_TRACE(Platform::ControlActionName(REQUEST_CASES[i].action));
		ControlReply reply = (*replies)[i].get();
		EXPECT_EQ(reply.status, REQUEST_CASES[i].status);
		EXPECT_EQ(reply.text, REQUEST_CASES[i].error);
	}
}

// A request that the instance drops unanswered is answered so, not left waiting.
inline void ExpectDroppedRequestIsAnswered(ControlChannel* channel, const std::string& address) {
	std::future<ControlReply> dropped = SendLater(address, ControlAction::SAVE);
	std::vector<std::string> refused;
	ServeUntil(channel, [&] { return IsReady(dropped); }, [](std::unique_ptr<ControlCall>) {}, &refused);
	ControlReply reply = dropped.get();
	EXPECT_EQ(reply.status, ControlReply::Status::NOT_DONE);
	EXPECT_EQ(reply.text, "the request was dropped without being carried out");
	EXPECT_EQ(refused, std::vector<std::string>());
}

}
