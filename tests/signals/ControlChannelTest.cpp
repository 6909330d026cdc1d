// The control channel against itself, as the running instance and `vistrel --control` use it: requests
// are delivered and answered only once carried out, anything else is answered with an error and never
// delivered, one instance per user holds the socket (a stale one is replaced, a live one is not taken
// over), the socket's folder must be private, and a process of another account is refused unheard.
#include "ControlChannelCases.h"
#include "support/ChildProcess.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace controltest;

namespace {

namespace fs = std::filesystem;

unsigned Mode(const std::string& path) {
	struct stat info;
	return (lstat(path.c_str(), &info) == 0)? unsigned(info.st_mode & 07777) : 0;
}

sockaddr_un SocketAddress(const std::string& path) {
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
	return address;
}

// A Unix socket at `path` that listens (or, with `listening` false, is left behind as a crashed
// instance leaves its socket). Returns its descriptor, or -1.
int BindSocket(const std::string& path, bool listening) {
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = SocketAddress(path);
	if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || (listening && listen(fd, 4) != 0)) {
		if(fd >= 0)
			close(fd);
		return -1;
	}
	if(!listening) {
		close(fd);
		return 0;
	}
	return fd;
}

// A connection to the socket at `path`, or -1.
int Connect(const std::string& path) {
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = SocketAddress(path);
	if(fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

// Connects to `path`, sends `bytes` (then, with `end`, says that nothing more comes) and returns
// everything the instance sends back until it closes the connection.
std::string RawExchange(const std::string& path, const std::string& bytes, bool end) {
	int fd = Connect(path);
	if(fd < 0)
		return "(no connection)";
	ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
	(void) sent;
	if(end)
		shutdown(fd, SHUT_WR);
	std::string received;
	pollfd p = {fd, POLLIN, 0};
	char buffer[256];
	ssize_t n;
	while(poll(&p, 1, CLIENT_TIMEOUT_MS) == 1 && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
		received.append(buffer, size_t(n));
	close(fd);
	return received;
}

class ControlChannelTest : public testing::Test {

protected:
	std::string m_root, m_address;

	void SetUp() override {
		char pattern[] = "/tmp/vistrel-control-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		m_root = pattern;
		m_address = m_root + "/vistrel";
	}
	void TearDown() override {
		std::error_code ec;
		fs::remove_all(m_root, ec);
	}

	std::string SocketPath() const { return m_address + "/control"; }

	std::unique_ptr<ControlChannel> Open() { return OpenChannel(m_address); }

	// A request through the channel, answered with "ok" at once; the reply the client got.
	ControlReply RoundTrip(ControlChannel* channel, ControlAction action) {
		std::future<ControlReply> reply = SendLater(m_address, action);
		std::vector<std::string> refused;
		ServeUntil(channel, [&] { return IsReady(reply); }, [&](std::unique_ptr<ControlCall> call) {
			EXPECT_EQ(call->GetAction(), action);
			call->Answer(std::string());
		}, &refused);
		EXPECT_EQ(refused, std::vector<std::string>());
		return reply.get();
	}

};

}

TEST(ControlProtocol, AnswerLines) {
	const struct {
		std::string received;
		ControlReply::Status status;
		std::string text;
	} cases[] = {
		{"ok\n", ControlReply::Status::DONE, ""},
		{"error: nothing has been recorded\n", ControlReply::Status::NOT_DONE, "nothing has been recorded"},
		{"error: \n", ControlReply::Status::NOT_DONE, ""},
		{"", ControlReply::Status::FAILED, "the running instance closed the connection without an answer"},
		{"ok", ControlReply::Status::FAILED, "the running instance's answer is unfinished"},
		{"done\n", ControlReply::Status::FAILED, "the running instance gave an answer that is not understood"},
	};
	for(const auto& c : cases) {
		ControlReply reply = Platform::ParseControlAnswer(c.received);
		EXPECT_EQ(reply.status, c.status) << c.received;
		EXPECT_EQ(reply.text, c.text) << c.received;
	}
	// An error text of any length and content stays one line that a client reads whole, without half a
	// character at its end: the cut falls right after an "ä" of two bytes, or between its bytes.
	const struct {
		size_t filler;
		std::string end;
	} cuts[] = {{1001, "x\xc3\xa4\n"}, {1002, "xx\n"}};
	for(const auto& c : cuts) {
		std::string line = Platform::ControlAnswerLine("first\nsecond\r" + std::string(c.filler, 'x') + "\xc3\xa4" + std::string(100, 'y'));
		EXPECT_LE(line.size(), Platform::CONTROL_ANSWER_MAX_BYTES);
		EXPECT_EQ(line.find('\r'), std::string::npos);
		EXPECT_EQ(line.find('\n'), line.size() - 1);
		EXPECT_EQ(line.compare(0, 20, "error: first second "), 0) << line;
		EXPECT_EQ(line.substr(line.size() - c.end.size()), c.end);
	}
	EXPECT_EQ(Platform::ControlAnswerLine(""), "ok\n");
}

TEST_F(ControlChannelTest, RequestsAreAnsweredOnlyOnceCarriedOut) {
	// The folder and the socket are private whatever the umask.
	mode_t umask_before = umask(0277);
	std::unique_ptr<ControlChannel> channel = Open();
	umask(umask_before);
	ASSERT_NE(channel, nullptr);
	EXPECT_EQ(Mode(m_address), 0700u);
	EXPECT_EQ(Mode(SocketPath()), 0600u);

	// A client that connects first and says nothing holds nobody up.
	int silent = Connect(SocketPath());
	ASSERT_GE(silent, 0);

	const std::vector<RequestCase>& cases = REQUEST_CASES;
	std::vector<std::future<ControlReply>> replies;
	for(const RequestCase& c : cases)
		replies.push_back(SendLater(m_address, c.action));
	std::vector<std::unique_ptr<ControlCall>> calls;
	std::vector<std::string> refused;
	ServeUntil(channel.get(), [&] { return calls.size() >= cases.size(); }, [&](std::unique_ptr<ControlCall> call) {
		calls.push_back(std::move(call));
	}, &refused);
	ASSERT_EQ(calls.size(), cases.size());
	EXPECT_EQ(refused, std::vector<std::string>());
	for(const std::future<ControlReply>& reply : replies)
		EXPECT_FALSE(IsReady(reply)) << "answered before the request was carried out";
	for(std::unique_ptr<ControlCall>& call : calls) {
		for(const RequestCase& c : cases) {
			if(c.action == call->GetAction())
				call->Answer(c.error);
		}
		call->Answer("a second answer is never sent");
	}
	ExpectRepliesToRequestCases(&replies);
	ExpectDroppedRequestIsAnswered(channel.get(), m_address);

	// It is closed with the channel, unanswered.
	channel.reset();
	char c;
	EXPECT_EQ(recv(silent, &c, 1, 0), 0);
	close(silent);
	EXPECT_FALSE(fs::exists(fs::symlink_status(SocketPath()))) << "the socket outlived its channel";
}

TEST_F(ControlChannelTest, AnythingButOneRequestLineIsAnsweredWithAnErrorAndNotDelivered) {
	std::unique_ptr<ControlChannel> channel = Open();
	ASSERT_NE(channel, nullptr);
	// Sent whole, or cut short by a client that says it sends nothing more.
	std::vector<std::pair<GarbageCase, bool>> cases;
	for(const GarbageCase& c : GARBAGE_CASES)
		cases.emplace_back(c, false);
	cases.emplace_back(GarbageCase{"unfinished", "sav", "error: the request line is unfinished\n"}, true);
	cases.emplace_back(GarbageCase{"nothing", "", "error: the request line is unfinished\n"}, true);
	for(const auto& item : cases) {
		const GarbageCase& c = item.first;
		SCOPED_TRACE(c.name);
		std::future<std::string> answer = std::async(std::launch::async, [&]() { return RawExchange(SocketPath(), c.sent, item.second); });
		size_t delivered = 0;
		std::vector<std::string> refused;
		ServeUntil(channel.get(), [&] { return IsReady(answer); }, [&](std::unique_ptr<ControlCall>) { ++delivered; }, &refused);
		EXPECT_EQ(answer.get(), c.answer);
		EXPECT_EQ(delivered, 0u);
	}
	// The channel goes on serving.
	EXPECT_EQ(RoundTrip(channel.get(), ControlAction::PAUSE).status, ControlReply::Status::DONE);
}

TEST_F(ControlChannelTest, OneInstancePerUserAndAStaleSocketIsReplaced) {
	// Nothing listens yet: the client says so.
	EXPECT_EQ(Platform::SendControlRequest(m_address, ControlAction::SAVE, CLIENT_TIMEOUT_MS).status, ControlReply::Status::NO_INSTANCE);

	std::unique_ptr<ControlChannel> first = Open();
	ASSERT_NE(first, nullptr);
	bool another_instance = false;
	std::string error;
	EXPECT_EQ(Platform::OpenControlChannel(m_address, &another_instance, &error), nullptr);
	EXPECT_TRUE(another_instance);
	EXPECT_EQ(error, "");
	// The second one took nothing away from the first.
	EXPECT_EQ(RoundTrip(first.get(), ControlAction::START).status, ControlReply::Status::DONE);
	first.reset();
	EXPECT_EQ(Platform::SendControlRequest(m_address, ControlAction::SAVE, CLIENT_TIMEOUT_MS).status, ControlReply::Status::NO_INSTANCE);

	// The socket of an instance that ended without removing it: nobody listens, so it is replaced.
	ASSERT_EQ(BindSocket(SocketPath(), false), 0);
	EXPECT_EQ(Platform::SendControlRequest(m_address, ControlAction::SAVE, CLIENT_TIMEOUT_MS).status, ControlReply::Status::NO_INSTANCE);
	std::unique_ptr<ControlChannel> replacing = Open();
	ASSERT_NE(replacing, nullptr);
	EXPECT_EQ(RoundTrip(replacing.get(), ControlAction::CANCEL).status, ControlReply::Status::DONE);

	// A socket that another instance has put in its place meanwhile is that one's: it stays.
	ASSERT_EQ(unlink(SocketPath().c_str()), 0);
	int other = BindSocket(SocketPath(), true);
	ASSERT_GE(other, 0);
	replacing.reset();
	EXPECT_TRUE(fs::exists(fs::symlink_status(SocketPath())));
	close(other);
}

TEST_F(ControlChannelTest, AFolderThatIsNotPrivateIsRefused) {
	const struct {
		const char* name;
		std::function<void(const std::string& folder)> make;
		bool needs_root;
	} cases[] = {
		{"a link to a private folder", [this](const std::string& folder) {
			fs::create_directory(m_root + "/real");
			fs::permissions(m_root + "/real", fs::perms(0700));
			fs::create_directory_symlink(m_root + "/real", folder);
		}, false},
		{"open to others", [](const std::string& folder) {
			fs::create_directory(folder);
			fs::permissions(folder, fs::perms(0755));
		}, false},
		{"readable by the group", [](const std::string& folder) {
			fs::create_directory(folder);
			fs::permissions(folder, fs::perms(0740));
		}, false},
		{"a file", [](const std::string& folder) {
			FILE* f = std::fopen(folder.c_str(), "w");
			if(f != nullptr)
				std::fclose(f);
		}, false},
		{"another account's", [](const std::string& folder) {
			fs::create_directory(folder);
			fs::permissions(folder, fs::perms(0700));
			EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0);
		}, true},
	};
	for(const auto& c : cases) {
		SCOPED_TRACE(c.name);
		if(c.needs_root && geteuid() != 0)
			continue;
		std::string folder = m_root + "/" + c.name;
		c.make(folder);
		bool another_instance = true;
		std::string error;
		EXPECT_EQ(Platform::OpenControlChannel(folder, &another_instance, &error), nullptr);
		EXPECT_FALSE(another_instance);
		EXPECT_NE(error.find("'" + folder + "'"), std::string::npos) << error;
		EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/real/control")));
	}
}

// Run as root: the client is a real second account. The socket is made reachable for it on purpose
// (as if the folder's protection had failed), so that the peer check alone stands in its way.
TEST_F(ControlChannelTest, AProcessOfAnotherAccountIsRefusedUnheard) {
	if(geteuid() != 0)
		GTEST_SKIP() << "needs root, to run the client as another account";
	if(!testsupport::HaveProgram("setpriv")) {
		if(testsupport::InCI())
			FAIL() << "setpriv is not installed";
		GTEST_SKIP() << "setpriv is not installed";
	}
	std::unique_ptr<ControlChannel> channel = Open();
	ASSERT_NE(channel, nullptr);
	ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
	ASSERT_EQ(chmod(m_address.c_str(), 0755), 0);
	ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
	// The other account can't reach the build folder: it runs a copy.
	std::string peer = m_root + "/control_peer";
	fs::copy_file(CONTROL_PEER, peer);
	fs::permissions(peer, fs::perms(0755));

	std::string output;
	std::future<int> exit_code = std::async(std::launch::async, [&]() {
		return testsupport::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", peer, SocketPath(), "save"}, {}, &output);
	});
	std::vector<std::string> refused;
	size_t delivered = 0;
	ServeUntil(channel.get(), [&] { return IsReady(exit_code); }, [&](std::unique_ptr<ControlCall>) { ++delivered; }, &refused);
	ASSERT_EQ(exit_code.get(), 0) << "the other account could not connect: " << output;
	EXPECT_EQ(output, "") << "the refused client got an answer";
	EXPECT_EQ(delivered, 0u);
	ASSERT_EQ(refused.size(), 1u);
	EXPECT_NE(refused[0].find("of user 65534"), std::string::npos) << refused[0];

	// Our own requests still come through.
	EXPECT_EQ(RoundTrip(channel.get(), ControlAction::SAVE).status, ControlReply::Status::DONE);
}
