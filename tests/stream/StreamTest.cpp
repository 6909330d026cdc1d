// Streaming through the recording page to a real RTMP server (nginx with its RTMP module, on
// loopback, recording what it receives): the screen of a private X server and the sound of a private
// audio server arrive as a stream that decodes, at the rate FLV needs; the address is never logged and
// never treated as a local file, not even when the stream is cancelled.
#include "gui/GuiTestUtil.h"

#include "gui/AudioPreviewer.h"
#include "gui/MainWindow.h"
#include "gui/PageDone.h"
#include "gui/PageOutput.h"
#include "gui/PageRecord.h"
#include "main/CommandLineOptions.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/MediaReader.h"
#include "support/TestServers.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QLabel>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <poll.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* NGINX_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// Keeps the event loop running for `ms`, as the program's own loop would while it records.
void PumpEvents(int ms) {
	QEventLoop loop;
	QTimer::singleShot(ms, &loop, &QEventLoop::quit);
	loop.exec();
}

// Pumps events until the preview shows sound, at most `timeout_ms`.
bool WaitForSound(AudioPreviewer* preview, int timeout_ms) {
	for(int waited = 0; waited < timeout_ms; waited += 50) {
		for(const AudioPreviewer::ChannelData& channel : preview->GetChannelData()) {
			if(channel.current_peak > 0.01f)
				return true;
		}
		PumpEvents(50);
	}
	return false;
}

// A port on loopback that nobody listens on right now.
int FreeLoopbackPort() {
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	int port = -1;
	if(bind(fd, (sockaddr*) &address, sizeof(address)) == 0 && getsockname(fd, (sockaddr*) &address, &length) == 0)
		port = ntohs(address.sin_port);
	close(fd);
	return port;
}

bool AcceptsConnections(int port) {
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons((uint16_t) port);
	bool ok = (connect(fd, (sockaddr*) &address, sizeof(address)) == 0);
	close(fd);
	return ok;
}

// nginx in the foreground as one process, everything it writes in `dir`, recording every stream
// of the application "live" to `dir`/<stream name>.flv.
class RtmpServer {
	testsupport::ChildProcess m_process;
	int m_port = -1;

public:
	// Empty on success, otherwise why the server could not be started.
	std::string Start(const QString& dir) {
		// Debian puts it in /usr/sbin, which is not in every user's PATH.
		std::string nginx = QFileInfo("/usr/sbin/nginx").isExecutable()? "/usr/sbin/nginx" : "nginx";
		if((nginx == "nginx" && !testsupport::HaveProgram(nginx)) || !QFileInfo::exists(NGINX_MODULE))
			return "nginx or its RTMP module is not installed (packages nginx and libnginx-mod-rtmp)";
		m_port = FreeLoopbackPort();
		if(m_port <= 0)
			return "no free port on loopback";
		QFile config(dir + "/nginx.conf");
		if(!config.open(QIODevice::WriteOnly))
			return "cannot write the nginx configuration";
		config.write(QString(
			"daemon off;\n"
			"master_process off;\n"
			"pid %1/nginx.pid;\n"
			"error_log %1/error.log info;\n"
			"load_module %2;\n"
			"events { worker_connections 16; }\n"
			"rtmp {\n"
			"  server {\n"
			"    listen 127.0.0.1:%3;\n"
			"    application live {\n"
			"      live on;\n"
			"      record all;\n"
			"      record_path %1;\n"
			"      record_unique off;\n"
			"    }\n"
			"  }\n"
			"}\n").arg(dir, NGINX_MODULE).arg(m_port).toUtf8());
		config.close();
		std::string d = dir.toStdString();
		if(!m_process.Start({nginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"}))
			return "nginx could not be started";
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while(std::chrono::steady_clock::now() < deadline && m_process.IsRunning()) {
			if(AcceptsConnections(m_port))
				return std::string();
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		m_process.Stop();
		return "nginx did not start listening (see its error.log)";
	}
	// Ends the server, which closes the files it records to.
	void Stop() { m_process.Stop(); }
	int GetPort() const { return m_port; }
};

// The current folder of the process for the lifetime of the object.
class CurrentDir {
	QString m_old;
public:
	explicit CurrentDir(const QString& dir) : m_old(QDir::currentPath()) { QDir::setCurrent(dir); }
	~CurrentDir() { QDir::setCurrent(m_old); }
};

class StreamTest : public testing::Test {
protected:
	guitest::UserDir m_user_dir;
	std::unique_ptr<CommandLineOptions> m_options;
	QTemporaryDir m_server_dir, m_work_dir;
	RtmpServer m_server;

	void SetUp() override {
		m_options = std::make_unique<CommandLineOptions>();
		ASSERT_TRUE(m_server_dir.isValid() && m_work_dir.isValid());
	}
	void TearDown() override {
		m_server.Stop();
		m_options.reset();
	}

	QString Url(const QString& stream) const {
		return QString("rtmp://127.0.0.1:%1/live/%2").arg(m_server.GetPort()).arg(stream);
	}

	// A 320 x 240 corner of the screen at 30 fps, H.264 and AAC in FLV (chosen under "other"), the
	// sound that the audio server plays.
	void WriteSettings(const QString& url) {
		QFile file(CommandLineOptions::GetSettingsFile());
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		file.write(QString(
			"[welcome]\nskip_page=true\n"
			"[input]\nvideo_area=fixed\nvideo_x=0\nvideo_y=0\nvideo_width=320\nvideo_height=240\nvideo_frame_rate=30\n"
			"video_scale=false\nvideo_record_cursor=true\naudio_enabled=true\naudio_source=loopback\n"
			"[output]\nfile=%1\nseparate_files=false\nadd_timestamp=false\ncontainer=other\ncontainer_av=flv\n"
			"video_codec=h264\nvideo_h264_crf=23\nvideo_h264_preset=0\naudio_codec=aac\naudio_kbit_rate=128\n"
			"[record]\nhotkey_enable=false\n").arg(url).toUtf8());
	}
};

}

TEST_F(StreamTest, StreamToRtmpServerAndCancelAnother) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	std::string why = m_server.Start(m_server_dir.path());
	if(!why.empty()) {
		if(testsupport::InCI())
			FAIL() << why;
		GTEST_SKIP() << why;
	}

	// A plain file where the cancelled stream's address would point if it were taken for a file name
	// relative to the current folder ("rtmp:" / host:port / live / name).
	CurrentDir current_dir(m_work_dir.path());
	QString decoy = QDir::current().absoluteFilePath(QString("rtmp:/127.0.0.1:%1/live/cancelled").arg(m_server.GetPort()));
	ASSERT_TRUE(QDir().mkpath(QFileInfo(decoy).path()));
	{
		QFile file(decoy);
		ASSERT_TRUE(file.open(QIODevice::WriteOnly));
		file.write("not a recording");
	}
	// That is the file a removal of the address would hit.
	ASSERT_TRUE(QFileInfo::exists(Url("cancelled")));

	testsupport::LogCapture log;
	WriteSettings(Url("test"));
	MainWindow window;
	PageRecord* page = window.GetPageRecord();

	// The private audio server takes a moment to deliver its first sound, and a recording starts
	// with the later of picture and sound; a preview runs the input before the stream starts, as a
	// user would check the picture first.
	window.GoPageRecord();
	page->OnPreviewStartStop();
	ASSERT_TRUE(page->IsInputStarted()) << log.Dump().toStdString();
	AudioPreviewer* audio_preview = page->findChild<AudioPreviewer*>();
	ASSERT_NE(audio_preview, nullptr);
	ASSERT_TRUE(WaitForSound(audio_preview, 10000));

	auto started = std::chrono::steady_clock::now();
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted()) << log.Dump().toStdString();
	EXPECT_EQ(page->GetOutputSettings().audio_sample_rate, 44100u);
	PumpEvents(4000);
	double streamed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
	page->OnRecordSave(false);
	EXPECT_FALSE(page->IsPageStarted());
	EXPECT_EQ(window.GetCurrentPage(), (QWidget*) window.GetPageDone());

	// The protocol stands for the address, which may carry a stream key.
	EXPECT_EQ(log.Count("Output file: (rtmp)"), 1) << log.Dump().toStdString();
	EXPECT_EQ(log.Count("/live/"), 0) << log.Dump().toStdString();
	for(const auto& line : log.Lines())
		EXPECT_NE(line.first, Logger::TYPE_ERROR) << line.second.toStdString();

	// A second stream, cancelled: there is nothing local to delete.
	window.GetPageOutput()->SetFile(Url("cancelled"));
	page->OnRecordStart();
	ASSERT_TRUE(page->IsOutputStarted()) << log.Dump().toStdString();
	PumpEvents(1500);
	page->OnRecordCancel(false);
	EXPECT_FALSE(page->IsPageStarted());
	EXPECT_FALSE(page->HasOutputManager());
	EXPECT_EQ(window.GetCurrentPage(), (QWidget*) window.GetPageOutput());
	EXPECT_EQ(window.GetPageOutput()->GetFile(), Url("cancelled"));
	{
		QFile file(decoy);
		ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "a local file named after the address was deleted";
		EXPECT_EQ(file.readAll(), QByteArray("not a recording"));
	}

	// The server closes what it recorded when it ends.
	m_server.Stop();
	QString recorded = m_server_dir.path() + "/test.flv";
	ASSERT_TRUE(QFileInfo::exists(recorded)) << "the server recorded nothing";
	testsupport::DecodedFile f = testsupport::DecodeMediaFile(recorded);
	ASSERT_TRUE(f.opened);
	std::printf("stream: %.3f s streamed; received video %.3f s from %.3f s (%zu frames), audio %.3f s from %.3f s\n", streamed,
				f.video.Duration(), f.video.start_time, f.video.frame_times.size(), f.audio.Duration(), f.audio.start_time);
	ASSERT_TRUE(f.video.present);
	ASSERT_TRUE(f.audio.present);
	EXPECT_EQ(f.video.codec, "h264");
	EXPECT_EQ(f.video.width, 320u);
	EXPECT_EQ(f.video.height, 240u);
	EXPECT_EQ(f.audio.codec, "aac");
	EXPECT_EQ(f.audio.sample_rate, 44100u);
	EXPECT_EQ(f.audio.channels, 2u);
	// All the time between start and save, less what was still on its way from the devices at either
	// end (about 0.2 s here).
	for(double duration : {f.video.Duration(), f.audio.Duration()}) {
		EXPECT_GT(duration, streamed - 0.5);
		EXPECT_LT(duration, streamed + 0.1);
	}
	EXPECT_LT(std::fabs(f.audio.start_time - f.video.start_time), 0.05);
	EXPECT_NEAR(f.video.frame_times.size(), 30.0 * f.video.Duration(), 3.0);
	// The sink's 1000 Hz tone at its pitch: the audio was resampled to 44100 Hz, not relabelled.
	size_t half = f.audio.samples.size() / 2;
	ASSERT_GT(half, 22050u);
	double tone = testsupport::ToneAmplitude(f.audio.samples, half - 11025, 22050, f.audio.sample_rate, testsupport::SINK_TONE_HZ);
	double relabelled = testsupport::ToneAmplitude(f.audio.samples, half - 11025, 22050, f.audio.sample_rate, testsupport::SINK_TONE_HZ * 44100.0 / 48000.0);
	EXPECT_GT(tone, 0.02);
	EXPECT_GT(tone, 10.0 * relabelled);

	// The cancelled stream's part that the server received stays where it is.
	QFileInfo cancelled(m_server_dir.path() + "/cancelled.flv");
	EXPECT_TRUE(cancelled.exists());
	EXPECT_GT(cancelled.size(), 0);
}

namespace {

// A receiver on a local socket that accepts one connection and never reads from it: a hung server, or a
// link that went dead. (A local socket, because its sender's buffer stays small: a loopback TCP sender
// grows its buffer to megabytes, which would take minutes to fill.)
class StalledPeer {
private:
	QTemporaryDir m_dir;
	int m_listen = -1;
	std::atomic<int> m_connection{-1};
	std::atomic<bool> m_stop{false};
	std::thread m_thread;

public:
	StalledPeer() {
		m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		std::string path = GetPath().toStdString();
		if(path.size() >= sizeof(address.sun_path))
			return;
		std::copy(path.begin(), path.end(), address.sun_path);
		if(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listen, 1) != 0)
			return;
		m_thread = std::thread([this]() {
			while(!m_stop) {
				pollfd p = {m_listen, POLLIN, 0};
				if(poll(&p, 1, 50) == 1) {
					m_connection = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
					return;
				}
			}
		});
	}
	~StalledPeer() {
		m_stop = true;
		if(m_thread.joinable())
			m_thread.join();
		if(m_connection != -1)
			close(m_connection);
		if(m_listen != -1)
			close(m_listen);
	}
	StalledPeer(const StalledPeer&) = delete;
	StalledPeer& operator=(const StalledPeer&) = delete;
	QString GetPath() const { return m_dir.filePath("peer"); }
	bool Connected() const { return m_connection != -1; }
	// The bytes waiting to be read.
	int Queued() const {
		int bytes = 0;
		return (m_connection != -1 && ioctl(m_connection, FIONREAD, &bytes) == 0)? bytes : 0;
	}
};

}

// A receiver that accepts the stream and never reads it: a write waits a bounded time, then saving
// ends with the reason on the done page; cancelling and a termination request do not wait for the
// receiver. (The bounds below only tell an ending from a hang.)
TEST_F(StreamTest, ReceiverThatStopsReadingHoldsNothingUp) {
	VISTREL_REQUIRE_X_SERVER();
	VISTREL_REQUIRE_AUDIO_SERVER();
	using Clock = std::chrono::steady_clock;
	for(const char* action : {"cancel", "terminate", "save"}) {
		SCOPED_TRACE(action);
		StalledPeer peer;
		WriteSettings("unix://" + peer.GetPath());
		MainWindow window;
		window.show();
		PageRecord* page = window.GetPageRecord();
		testsupport::LogCapture log;
		page->OnRecordStart();
		ASSERT_TRUE(page->IsOutputStarted()) << log.Dump().toStdString();
		for(int i = 0; i < 100 && !peer.Connected(); ++i)
			PumpEvents(100);
		ASSERT_TRUE(peer.Connected());
		// Stalled: what waits for the receiver has not grown for three seconds (the muxer hands on data in
		// pieces, so a shorter stillness may only be a pause between them).
		int queued = -1, still = 0;
		for(int i = 0; i < 600 && still < 30; ++i) {
			PumpEvents(100);
			int now = peer.Queued();
			still = (now == queued && now > 0)? still + 1 : 0;
			queued = now;
		}
		ASSERT_GE(still, 30) << "the receiver's queue kept growing: " << queued;
		ASSERT_TRUE(page->IsOutputStarted()) << log.Dump().toStdString();

		Clock::time_point start = Clock::now();
		if(std::string(action) == "cancel") {
			page->OnRecordCancel(false);
			EXPECT_FALSE(page->HasOutputManager());
			EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
		} else if(std::string(action) == "terminate") {
			window.OnControlRequest(Platform::ControlRequest::TERMINATE);
			for(int i = 0; i < 150 && window.isVisible(); ++i)
				PumpEvents(100);
			EXPECT_FALSE(window.isVisible());
			EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
		} else {
			page->OnRecordSave(true);
			EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
			EXPECT_EQ(window.GetCurrentPage(), window.GetPageDone());
			QString failure = window.GetPageDone()->GetFailureLabel()->text();
			EXPECT_TRUE(failure.contains("The stream's receiver stopped accepting data.")) << failure.toStdString() << log.Dump().toStdString();
		}
	}
}
