// The real installer window on the private X server, drawn with software OpenGL and clicked through
// with XTest as a user would: the folder chooser opened and cancelled, the installation, the pages
// after it; then the installed program records. With VISTREL_SCREENSHOT_DIR set, a picture of each
// page is saved there.
#include "../e2e/ProgramDriver.h"
#include "support/MediaReader.h"

#include <QImage>

#include "support/X11Driving.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

namespace fs = std::filesystem;
using e2e::WaitFor;

namespace {

const char* const TITLE = "Vistrel Installer 0.4.4";

// Where the window's controls are, from its bottom-right corner and its top (the layout is fixed).
struct Spot {
	int from_right, y, from_bottom;
};
constexpr Spot MAIN_BUTTON = {49, -1, 16};
constexpr Spot FOLDER_BUTTON = {27, 264, -1};

void Click(Display* display, Window window, Spot spot) {
	XWindowAttributes attributes;
	ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
	int x = attributes.width - spot.from_right, y = (spot.y >= 0) ? spot.y : attributes.height - spot.from_bottom, rx, ry;
	Window child;
	XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
	XTestFakeMotionEvent(display, -1, rx, ry, 0);
	XSync(display, False);
	e2e::Sleep(150);
	XTestFakeButtonEvent(display, 1, True, 0);
	XSync(display, False);
	e2e::Sleep(80);
	XTestFakeButtonEvent(display, 1, False, 0);
	XSync(display, False);
	e2e::Sleep(400); // a few frames
}

void SavePicture(Display* display, Window window, const char* name) {
	const char* dir = std::getenv("VISTREL_SCREENSHOT_DIR");
	if(dir == nullptr)
		return;
	XWindowAttributes attributes;
	XGetWindowAttributes(display, window, &attributes);
	XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
	ASSERT_NE(image, nullptr);
	QImage picture(reinterpret_cast<const uchar*>(image->data), image->width, image->height, image->bytes_per_line, QImage::Format_RGB32);
	EXPECT_TRUE(picture.copy().save(QString::fromStdString(std::string(dir) + "/" + name)));
	XDestroyImage(image);
}

std::map<std::string, uintmax_t> FilesBelow(const fs::path& folder) {
	std::map<std::string, uintmax_t> files;
	for(const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
		if(entry.is_regular_file())
			files[fs::relative(entry.path(), folder).string()] = entry.file_size();
	return files;
}

class InstallerWindow : public testing::Test {
protected:
	fs::path m_root;
	Display* m_display = nullptr;

	void SetUp() override {
		VISTREL_REQUIRE_X_SERVER();
		char pattern[] = "/tmp/vistrel-installer-window-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		m_root = pattern;
		fs::create_directories(m_root / "home/.config");
		// Installers run as an ordinary user: as nobody when the tests run as root (as root, desktop
		// entries are only written for the user who asked through the authorisation prompt).
		if(geteuid() == 0) {
			for(const fs::path& p : {m_root, m_root / "home", m_root / "home/.config"})
				ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
			fs::permissions(m_root, fs::perms(0755));
		}
		m_display = XOpenDisplay(nullptr);
		ASSERT_NE(m_display, nullptr);
	}
	void TearDown() override {
		if(m_display != nullptr)
			XCloseDisplay(m_display);
		std::error_code ec;
		fs::remove_all(m_root, ec);
	}

	Window FindWindow(const std::function<bool(Display*, Window)>& matches, int timeout_ms) {
		Window found = 0;
		WaitFor([&] { return (found = testsupport::FindViewableWindow(m_display, DefaultRootWindow(m_display), matches, 1, 1)) != 0; },
			timeout_ms);
		return found;
	}
};

TEST_F(InstallerWindow, InstallsThroughTheWindowAndTheInstalledProgramRecords) {
	fs::path folder = m_root / "apps/vistrel";
	testsupport::ChildProcess installer;
	std::vector<std::string> command = {VISTREL_INSTALLER, "--path", folder.string()};
	if(geteuid() == 0)
		command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
	ASSERT_TRUE(installer.Start(command,
		{"HOME=" + (m_root / "home").string(), "XDG_DATA_HOME=" + (m_root / "data").string(),
		 "XDG_CONFIG_HOME=" + (m_root / "home/.config").string(), "LIBGL_ALWAYS_SOFTWARE=1", "GSETTINGS_BACKEND=memory",
		 "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}));
	Window window = FindWindow([](Display* d, Window w) { return testsupport::HasTitle(d, w, TITLE); }, 20000);
	ASSERT_NE(window, 0u) << "the installer window did not appear";
	e2e::Sleep(500);
	SavePicture(m_display, window, "installer-folder.png");

	// The folder chooser, cancelled: the folder stays what the command line gave.
	Click(m_display, window, FOLDER_BUTTON);
	Window chooser = FindWindow([](Display* d, Window w) { return testsupport::HasClass(d, w, "vistrel_installer"); }, 20000);
	ASSERT_NE(chooser, 0u) << "the folder chooser did not appear";
	XSetInputFocus(m_display, chooser, RevertToPointerRoot, CurrentTime);
	XSync(m_display, False);
	e2e::Sleep(300);
	testsupport::PressKeys(m_display, {XK_Escape});
	ASSERT_TRUE(WaitFor([&] {
		return testsupport::FindViewableWindow(m_display, DefaultRootWindow(m_display),
			[](Display* d, Window w) { return testsupport::HasClass(d, w, "vistrel_installer"); }, 1, 1) == 0;
	}, 10000)) << "the folder chooser stayed open";
	EXPECT_FALSE(fs::exists(folder));

	Click(m_display, window, MAIN_BUTTON); // Install
	fs::path menu_entry = m_root / "data/applications/vistrel.desktop";
	ASSERT_TRUE(WaitFor([&] { return fs::exists(menu_entry); }, 60000)) << "the installation did not finish";
	e2e::Sleep(800);
	SavePicture(m_display, window, "installer-progress.png");
	Click(m_display, window, MAIN_BUTTON); // Next
	SavePicture(m_display, window, "installer-finished.png");
	Click(m_display, window, MAIN_BUTTON); // Finish
	EXPECT_EQ(installer.WaitForExit(10000), 0) << "the installer did not end after Finish";

	std::map<std::string, uintmax_t> installed = FilesBelow(folder);
	EXPECT_EQ(installed.erase(".vistrel-installed"), 1u); // the list of installed files
	EXPECT_EQ(installed, FilesBelow(DEPLOY_DIR));
	EXPECT_TRUE(fs::exists(m_root / "home/Desktop/vistrel.desktop"));

	// The installed program, on its own libraries, records the screen and the sound.
	VISTREL_REQUIRE_AUDIO_SERVER();
	e2e::ProgramDriver driver;
	driver.program_file = (folder / "vistrel").string();
	e2e::RecordingSettings settings;
	ASSERT_TRUE(driver.Start(settings, {"--no-systray"}, {"LD_LIBRARY_PATH="}));
	ASSERT_TRUE(WaitFor([&] { return driver.Recording() && driver.TotalTime() >= 2000000; }, 30000)) << driver.LogText();
	kill(driver.program.GetPid(), SIGTERM);
	ASSERT_EQ(driver.program.WaitForExit(20000), 0) << driver.LogText();
	testsupport::DecodedFile file = testsupport::DecodeMediaFile(driver.VideoFile(settings));
	ASSERT_TRUE(file.opened);
	EXPECT_GE(file.video.frame_times.size(), 30u);
	EXPECT_GT(file.audio.Duration(), 1.5);
}

}
