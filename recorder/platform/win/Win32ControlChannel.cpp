#include "platform/ControlChannel.h"

#include "platform/win/Win32SocketPair.h"
#include "platform/win/Win32Text.h"

#include <winsock2.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

// The pipe has one instance, served by a thread of its own: it waits for a client, reads its line,
// checks its user, hands the request to the caller's thread and waits for the answer, sends it, and
// waits until the client has closed its end after reading it (a disconnect throws away what the client
// has not read yet; a client that keeps its end open is given CLIENT_TIME_MS) before it serves the next. The event descriptor is the reading end of a loopback socket
// pair that receives a byte whenever something is handed over (a socket is what an event loop can
// watch on Windows).

namespace Platform {

namespace {

const char PIPE_PREFIX[] = "\\\\.\\pipe\\vistrel-control-";

// How long a client may take to send its line, and to take the answer, before the pipe serves the next.
constexpr DWORD CLIENT_TIME_MS = 5000;

std::string ErrorText(const std::string& what, DWORD error) {
	return what + " (error " + std::to_string(error) + ")";
}

class Handle {
private:
	HANDLE m_handle;
public:
	explicit Handle(HANDLE handle = nullptr) : m_handle((handle == INVALID_HANDLE_VALUE)? nullptr : handle) {}
	Handle(const Handle&) = delete;
	Handle& operator=(const Handle&) = delete;
	~Handle() { Reset(); }
	HANDLE Get() const { return m_handle; }
	void Reset(HANDLE handle = nullptr) {
		if(m_handle != nullptr)
			CloseHandle(m_handle);
		m_handle = (handle == INVALID_HANDLE_VALUE)? nullptr : handle;
	}
};

// The SID of a token's user as a string ("S-1-5-21-..."), empty when it can't be read.
std::string TokenUserSid(HANDLE token) {
	DWORD size = 0;
	GetTokenInformation(token, TokenUser, nullptr, 0, &size);
	if(size == 0)
		return std::string();
	std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
	wchar_t* text = nullptr;
	if(!GetTokenInformation(token, TokenUser, buffer.get(), size, &size) ||
			!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
		return std::string();
	std::string sid = Utf8FromWide(text);
	LocalFree(text);
	return sid;
}

std::string ProcessUserSid(HANDLE process) {
	HANDLE token = nullptr;
	if(!OpenProcessToken(process, TOKEN_QUERY, &token))
		return std::string();
	std::string sid = TokenUserSid(token);
	CloseHandle(token);
	return sid;
}

// One overlapped read, write or connect on `pipe`, started with `started` as its call returned: waits
// until it completes (true, the bytes moved in `*bytes`), or cancels it (false, with `*error`) on a
// failure, after `timeout_ms` or once `stop` (if not null) is set.
bool Finish(HANDLE pipe, OVERLAPPED* overlapped, BOOL started, HANDLE stop, DWORD timeout_ms, DWORD* bytes, DWORD* error) {
	*bytes = 0;
	if(!started) {
		*error = GetLastError();
		if(*error != ERROR_IO_PENDING)
			return false;
		HANDLE events[2] = {overlapped->hEvent, stop};
		DWORD waited = WaitForMultipleObjects((stop != nullptr)? 2 : 1, events, FALSE, timeout_ms);
		if(waited != WAIT_OBJECT_0) {
			CancelIoEx(pipe, overlapped);
			GetOverlappedResult(pipe, overlapped, bytes, TRUE);
			*error = (waited == WAIT_TIMEOUT)? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
			return false;
		}
	}
	if(!GetOverlappedResult(pipe, overlapped, bytes, FALSE)) {
		*error = GetLastError();
		return false;
	}
	return true;
}

DWORD RemainingMs(std::chrono::steady_clock::time_point deadline) {
	auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
	return DWORD(std::max<long long>(remaining, 0));
}

class Win32ControlChannel : public ControlChannel {

private:
	// The answer to one call, from the caller's thread (which gives it) to the pipe's (which sends it).
	struct AnswerSlot {
		Handle given{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
		// --- Guarded by `mutex`.
		std::mutex mutex;
		std::string line;
	};

	// Immutable after Open.
	std::string m_sid;
	Handle m_pipe, m_stop;
	bool m_winsock;
	SOCKET m_read_end, m_write_end;
	std::thread m_thread;

	// --- Guarded by `m_mutex`: what the pipe's thread has taken in and the caller has not read yet.
	std::mutex m_mutex;
	std::vector<std::unique_ptr<ControlCall>> m_calls;
	std::vector<std::string> m_refused;

public:
	Win32ControlChannel() : m_winsock(false), m_read_end(INVALID_SOCKET), m_write_end(INVALID_SOCKET) {}

	~Win32ControlChannel() override {
		if(m_thread.joinable()) {
			SetEvent(m_stop.Get());
			m_thread.join();
		}
		m_pipe.Reset();
		if(m_read_end != INVALID_SOCKET)
			closesocket(m_read_end);
		if(m_write_end != INVALID_SOCKET)
			closesocket(m_write_end);
		if(m_winsock)
			WSACleanup();
	}

	bool Open(const std::string& address, bool* another_instance, std::string* error) {
		m_sid = ProcessUserSid(GetCurrentProcess());
		if(m_sid.empty()) {
			*error = ErrorText("can't read this program's user", GetLastError());
			return false;
		}
		// This user and the system alone, nothing inherited from the pipe folder's defaults.
		std::wstring sddl = L"D:P(A;;GA;;;" + WideFromUtf8(m_sid) + L")(A;;GA;;;SY)";
		PSECURITY_DESCRIPTOR descriptor = nullptr;
		if(!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
			*error = ErrorText("can't make the pipe's security descriptor", GetLastError());
			return false;
		}
		SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
		m_pipe.Reset(CreateNamedPipeW(WideFromUtf8(address).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
									  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
									  DWORD(CONTROL_ANSWER_MAX_BYTES), DWORD(CONTROL_REQUEST_MAX_BYTES), 0, &attributes));
		DWORD created = GetLastError();
		LocalFree(descriptor);
		if(m_pipe.Get() == nullptr) {
			// The name exists: our other instance has it (or a program that took it first; the client
			// finds out whose it is when it is used).
			if(created == ERROR_ACCESS_DENIED || created == ERROR_PIPE_BUSY)
				*another_instance = true;
			else
				*error = ErrorText("can't create the pipe '" + address + "'", created);
			return false;
		}
		m_stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
		WSADATA data;
		if(m_stop.Get() == nullptr || WSAStartup(MAKEWORD(2, 2), &data) != 0) {
			*error = "can't start Windows Sockets";
			return false;
		}
		m_winsock = true;
		if(!MakeLoopbackSocketPair(&m_read_end, &m_write_end)) {
			*error = "can't create a loopback socket pair for the control requests";
			return false;
		}
		m_thread = std::thread(&Win32ControlChannel::Run, this);
		return true;
	}

	int GetEventDescriptor() override {
		return int(m_read_end);
	}

	std::vector<std::unique_ptr<ControlCall>> ReadCalls(std::vector<std::string>* refused) override {
		// Drain the wake-up bytes first: what is handed over after this still leaves a byte to wake the caller.
		char buffer[64];
		while(recv(m_read_end, buffer, sizeof(buffer), 0) > 0) {}
		std::vector<std::unique_ptr<ControlCall>> calls;
		std::lock_guard<std::mutex> lock(m_mutex);
		calls.swap(m_calls);
		refused->insert(refused->end(), m_refused.begin(), m_refused.end());
		m_refused.clear();
		return calls;
	}

private:
	bool Stopping() {
		return WaitForSingleObject(m_stop.Get(), 0) == WAIT_OBJECT_0;
	}

	void WakeCaller() {
		char c = 'c';
		send(m_write_end, &c, 1, 0);
	}

	// The pipe's thread.
	void Run() {
		Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
		while(event.Get() != nullptr && !Stopping()) {
			OVERLAPPED overlapped = {};
			overlapped.hEvent = event.Get();
			ResetEvent(event.Get());
			BOOL connected = ConnectNamedPipe(m_pipe.Get(), &overlapped);
			DWORD bytes, error = 0;
			// A client may come between the pipe's creation (or last disconnect) and this call.
			if((connected || GetLastError() != ERROR_PIPE_CONNECTED) &&
					!Finish(m_pipe.Get(), &overlapped, connected, m_stop.Get(), INFINITE, &bytes, &error)) {
				// A client that has gone already is no failure; anything else is not tried again at once.
				if(error != ERROR_NO_DATA && error != ERROR_OPERATION_ABORTED)
					WaitForSingleObject(m_stop.Get(), 1000);
				DisconnectNamedPipe(m_pipe.Get());
				continue;
			}
			Serve(event.Get());
			DisconnectNamedPipe(m_pipe.Get());
		}
	}

	void Serve(HANDLE event) {
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CLIENT_TIME_MS);
		std::string received, error;
		ControlAction action = ControlAction::START;
		bool decided = false;
		while(!decided) {
			char buffer[CONTROL_REQUEST_MAX_BYTES];
			OVERLAPPED overlapped = {};
			overlapped.hEvent = event;
			ResetEvent(event);
			// Never more than the longest line: a client that sends more is answered, not read.
			BOOL done = ReadFile(m_pipe.Get(), buffer, DWORD(CONTROL_REQUEST_MAX_BYTES - received.size()), nullptr, &overlapped);
			DWORD bytes, failure = 0;
			bool ended = false;
			if(Finish(m_pipe.Get(), &overlapped, done, m_stop.Get(), RemainingMs(deadline), &bytes, &failure))
				received.append(buffer, bytes);
			else if(failure == ERROR_BROKEN_PIPE)
				ended = true;
			else
				return; // too slow, or the channel is closing: the client is given up on
			decided = ParseControlRequest(received, ended, &action, &error);
		}
		// A client that sent nothing has asked for nothing (and its user can't be read).
		if(received.empty())
			return;
		std::string who;
		if(!ClientIsThisUser(&who)) {
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_refused.push_back(who);
			}
			WakeCaller();
			return;
		}
		if(!error.empty()) {
			SendAnswer(event, ControlAnswerLine(error));
			return;
		}
		std::shared_ptr<AnswerSlot> slot = std::make_shared<AnswerSlot>();
		if(slot->given.Get() == nullptr)
			return;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_calls.push_back(std::make_unique<ControlCall>(action, [slot](const std::string& line) {
				std::lock_guard<std::mutex> lock(slot->mutex);
				slot->line = line;
				SetEvent(slot->given.Get());
			}));
		}
		WakeCaller();
		HANDLE events[2] = {slot->given.Get(), m_stop.Get()};
		if(WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
			return;
		std::string line;
		{
			std::lock_guard<std::mutex> lock(slot->mutex);
			line = slot->line;
		}
		SendAnswer(event, line);
	}

	// Whether the connected client runs as this program's user; `who` says who it is otherwise. Needs
	// something read from the client first (Windows impersonates only then).
	bool ClientIsThisUser(std::string* who) {
		if(!ImpersonateNamedPipeClient(m_pipe.Get())) {
			*who = ErrorText("a program whose user can't be read", GetLastError());
			return false;
		}
		HANDLE token = nullptr;
		BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
		DWORD error = GetLastError();
		// This thread must never go on as someone else.
		if(!RevertToSelf())
			std::terminate();
		if(!opened) {
			// Anonymous clients among them: a client that lets itself be identified is heard.
			*who = ErrorText("a program whose user can't be read", error);
			return false;
		}
		std::string sid = TokenUserSid(token);
		CloseHandle(token);
		if(sid == m_sid)
			return true;
		*who = "a program of user " + (sid.empty()? std::string("(unknown)") : sid);
		return false;
	}

	void SendAnswer(HANDLE event, const std::string& line) {
		OVERLAPPED overlapped = {};
		overlapped.hEvent = event;
		ResetEvent(event);
		BOOL done = WriteFile(m_pipe.Get(), line.data(), DWORD(line.size()), nullptr, &overlapped);
		DWORD bytes, error;
		if(!Finish(m_pipe.Get(), &overlapped, done, m_stop.Get(), CLIENT_TIME_MS, &bytes, &error))
			return;
		// The client closes once it has read the answer. Until then, what else it sends is read and
		// dropped: a client whose write waits for room would otherwise never get to reading.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CLIENT_TIME_MS);
		for( ; ; ) {
			char buffer[256];
			overlapped = {};
			overlapped.hEvent = event;
			ResetEvent(event);
			done = ReadFile(m_pipe.Get(), buffer, sizeof(buffer), nullptr, &overlapped);
			if(!Finish(m_pipe.Get(), &overlapped, done, m_stop.Get(), RemainingMs(deadline), &bytes, &error))
				break;
		}
	}

};

}

std::string DefaultControlAddress(std::string* error) {
	std::string sid = ProcessUserSid(GetCurrentProcess());
	if(sid.empty()) {
		*error = ErrorText("can't read this program's user", GetLastError());
		return std::string();
	}
	return PIPE_PREFIX + sid;
}

std::unique_ptr<ControlChannel> OpenControlChannel(const std::string& address, bool* another_instance, std::string* error) {
	*another_instance = false;
	std::unique_ptr<Win32ControlChannel> channel(new Win32ControlChannel());
	if(!channel->Open(address, another_instance, error))
		return nullptr;
	return channel;
}

ControlReply SendControlRequest(const std::string& address, ControlAction action, int timeout_ms) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	std::string no_answer = "no answer within " + std::to_string(timeout_ms / 1000) + " seconds";
	ControlReply reply;
	std::wstring name = WideFromUtf8(address);
	Handle pipe;
	for( ; ; ) {
		// Identification is all the instance needs to know who asks; it can't act as us.
		pipe.Reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
							   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
		if(pipe.Get() != nullptr)
			break;
		DWORD error = GetLastError();
		if(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
			reply.status = ControlReply::Status::NO_INSTANCE;
			return reply;
		}
		if(error != ERROR_PIPE_BUSY) {
			reply.text = ErrorText("can't open the pipe '" + address + "'", error);
			return reply;
		}
		// Another client is being served: wait for the instance to take the next one.
		DWORD remaining = RemainingMs(deadline);
		if(remaining == 0) {
			reply.text = no_answer;
			return reply;
		}
		WaitNamedPipeW(name.c_str(), remaining);
	}

	// Whoever holds the pipe learns what was asked and answers it: only our own instance may.
	ULONG server_id = 0;
	Handle server;
	if(GetNamedPipeServerProcessId(pipe.Get(), &server_id))
		server.Reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_id));
	std::string server_sid = (server.Get() != nullptr)? ProcessUserSid(server.Get()) : std::string();
	if(server_sid.empty() || server_sid != ProcessUserSid(GetCurrentProcess())) {
		reply.text = "the pipe '" + address + "' is held by a program of another user";
		return reply;
	}

	Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
	if(event.Get() == nullptr) {
		reply.text = ErrorText("can't create an event", GetLastError());
		return reply;
	}
	std::string line = std::string(ControlActionName(action)) + "\n";
	OVERLAPPED overlapped = {};
	overlapped.hEvent = event.Get();
	BOOL done = WriteFile(pipe.Get(), line.data(), DWORD(line.size()), nullptr, &overlapped);
	DWORD bytes, error;
	if(!Finish(pipe.Get(), &overlapped, done, nullptr, RemainingMs(deadline), &bytes, &error)) {
		reply.text = (error == ERROR_TIMEOUT)? no_answer : ErrorText("can't send the request", error);
		return reply;
	}
	std::string received;
	while(received.size() < CONTROL_ANSWER_MAX_BYTES && (received.empty() || received.back() != '\n')) {
		char buffer[256];
		overlapped = {};
		overlapped.hEvent = event.Get();
		ResetEvent(event.Get());
		done = ReadFile(pipe.Get(), buffer, DWORD(std::min(sizeof(buffer), CONTROL_ANSWER_MAX_BYTES - received.size())), nullptr, &overlapped);
		if(!Finish(pipe.Get(), &overlapped, done, nullptr, RemainingMs(deadline), &bytes, &error)) {
			if(error == ERROR_TIMEOUT) {
				reply.text = no_answer;
				return reply;
			}
			break; // closed (ERROR_BROKEN_PIPE) or failed: what has come is the answer
		}
		received.append(buffer, bytes);
	}
	return ParseControlAnswer(received);
}

}
