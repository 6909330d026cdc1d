// The control channel's named pipe against itself: requests are delivered and answered only once
// carried out, anything else is answered with an error and never delivered, a second instance finds
// the pipe taken, and with no instance the client says so. (A client of another user can't be had
// here: under Wine every process runs as the same user.)
#include "../signals/ControlChannelCases.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <future>
#include <string>
#include <vector>

using namespace controltest;

namespace {

// A pipe of this test program's own, so that nothing else running here is in the way.
std::string TestAddress(const char* name) {
	return "\\\\.\\pipe\\vistrel-control-test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// Writes `bytes` into the pipe as a careless client would, and returns the line that comes back (the
// instance closes the pipe once the client has closed its end after reading it).
std::string RawExchange(const std::string& address, const std::string& bytes) {
	std::wstring name(address.begin(), address.end());
	HANDLE pipe = INVALID_HANDLE_VALUE;
	for(int i = 0; i < 20 && pipe == INVALID_HANDLE_VALUE; ++i) {
		pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
						   SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
		if(pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY)
			WaitNamedPipeW(name.c_str(), 1000);
	}
	if(pipe == INVALID_HANDLE_VALUE)
		return "(no connection)";
	DWORD n = 0;
	WriteFile(pipe, bytes.data(), DWORD(bytes.size()), &n, nullptr);
	std::string received;
	char buffer[256];
	while((received.empty() || received.back() != '\n') && ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr) && n > 0)
		received.append(buffer, n);
	CloseHandle(pipe);
	return received;
}

}

TEST(Win32ControlChannel, RequestsAreAnsweredOnlyOnceCarriedOut) {
	const std::string address = TestAddress("requests");
	std::unique_ptr<ControlChannel> channel = OpenChannel(address);
	ASSERT_NE(channel, nullptr);
	// All at once: the pipe serves them one after another, each waiting its turn.
	const std::vector<RequestCase>& cases = REQUEST_CASES;
	std::vector<std::future<ControlReply>> replies;
	for(const RequestCase& c : cases)
		replies.push_back(SendLater(address, c.action));
	size_t answered = 0;
	std::vector<std::string> refused;
	ServeUntil(channel.get(), [&] { return answered == cases.size(); }, [&](std::unique_ptr<ControlCall> call) {
		for(size_t i = 0; i < cases.size(); ++i) {
			if(cases[i].action != call->GetAction())
				continue;
			EXPECT_FALSE(IsReady(replies[i])) << "answered before the request was carried out";
			call->Answer(cases[i].error);
			call->Answer("a second answer is never sent");
			// The client has its answer before the next one is served.
			replies[i].wait();
		}
		++answered;
	}, &refused);
	ASSERT_EQ(answered, cases.size());
	EXPECT_EQ(refused, std::vector<std::string>());
	ExpectRepliesToRequestCases(&replies);
	ExpectDroppedRequestIsAnswered(channel.get(), address);
}

TEST(Win32ControlChannel, AnythingButOneRequestLineIsAnsweredWithAnErrorAndNotDelivered) {
	const std::string address = TestAddress("garbage");
	std::unique_ptr<ControlChannel> channel = OpenChannel(address);
	ASSERT_NE(channel, nullptr);
	for(const GarbageCase& c : GARBAGE_CASES) {
		SCOPED_TRACE(c.name);
		std::future<std::string> answer = std::async(std::launch::async, [&]() { return RawExchange(address, c.sent); });
		size_t delivered = 0;
		std::vector<std::string> refused;
		ServeUntil(channel.get(), [&] { return IsReady(answer); }, [&](std::unique_ptr<ControlCall>) { ++delivered; }, &refused);
		EXPECT_EQ(answer.get(), c.answer);
		EXPECT_EQ(delivered, 0u);
		EXPECT_EQ(refused, std::vector<std::string>());
	}
}

TEST(Win32ControlChannel, OneInstanceAndNoInstance) {
	const std::string address = TestAddress("instances");
	EXPECT_EQ(Platform::SendControlRequest(address, ControlAction::SAVE, CLIENT_TIMEOUT_MS).status, ControlReply::Status::NO_INSTANCE);
	std::unique_ptr<ControlChannel> first = OpenChannel(address);
	ASSERT_NE(first, nullptr);
	bool another_instance = false;
	std::string error;
	EXPECT_EQ(Platform::OpenControlChannel(address, &another_instance, &error), nullptr);
	EXPECT_TRUE(another_instance) << error;
	EXPECT_EQ(error, "");

	// The first one still serves.
	std::future<ControlReply> reply = SendLater(address, ControlAction::START);
	std::vector<std::string> refused;
	ServeUntil(first.get(), [&] { return IsReady(reply); }, [](std::unique_ptr<ControlCall> call) { call->Answer(std::string()); }, &refused);
	EXPECT_EQ(reply.get().status, ControlReply::Status::DONE);
	first.reset();
	EXPECT_EQ(Platform::SendControlRequest(address, ControlAction::SAVE, CLIENT_TIMEOUT_MS).status, ControlReply::Status::NO_INSTANCE);

	std::string default_error;
	std::string default_address = Platform::DefaultControlAddress(&default_error);
	EXPECT_EQ(default_address.rfind("\\\\.\\pipe\\vistrel-control-S-1-", 0), 0u) << default_address << default_error;
}
