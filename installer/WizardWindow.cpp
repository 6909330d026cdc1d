// The installer window: GLFW gives the window and its OpenGL 3 context, Dear ImGui draws the whole
// window from the wizard's state every frame.
#include "WizardWindow.h"

#include "FolderPicker.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// The window's inner size in logical pixels. RunWizardWindow multiplies it by the monitor scale,
// so at 1.5 the window opens at 720 by 660.
constexpr int WINDOW_WIDTH = 480, WINDOW_HEIGHT = 440;
// Sizes before scaling. LoadFonts multiplies them by the scale, so at a scale of 2 the text font
// is 30 pixels and the heading is 40.
constexpr float FONT_SIZE = 15.0f, HEADING_SIZE = 20.0f;
// Logical pixels, multiplied by the scale where used. Draw counts SEPARATOR_SPACING twice when it
// reserves room for the button row.
constexpr float SEPARATOR_SPACING = 6.0f, ERROR_SPACING = 8.0f;
// The log box is sized for this many text lines, or for less when the page has less room left.
constexpr int LOG_ROWS = 20;

// Each line is measured before it is drawn, so the credits box grows with every line added here.
const char* const CREDIT_LINES[] = {
	"Vistrel records your screen and the sound you hear or say, in sync, into a video file.",
	"Everything it needs is installed into one folder, with entries on your desktop and in the applications menu.",
};

// Holds the last description GLFW reported, so that a failed glfwInit or glfwCreateWindow can
// print the reason.
std::string g_glfw_error;

void OnGlfwError(int, const char* description) {
	g_glfw_error = description;
}

// GLFW calls this when the user closes the window. Resetting the flag keeps the window open, and
// the loop ends only once the wizard reaches its Closing page.
void OnCloseBox(GLFWwindow* window) {
	// The wizard decides: at once, or when a running installation has ended.
	glfwSetWindowShouldClose(window, GLFW_FALSE);
	// Null before the wizard exists and after the loop has cleared it, so a close request at those
	// times does nothing.
	if(auto* wizard = static_cast<InstallerWizard*>(glfwGetWindowUserPointer(window)))
		wizard->CloseRequested();
}

// Text the system's fonts can show well; ImGui's built-in font when none is there.
struct Fonts {
	ImFont* text = nullptr;
	ImFont* heading = nullptr;
};

// Tries each DejaVu Sans path in turn and returns the first one that yields both sizes. If none
// does, the text and the heading both use ImGui's built-in font.
Fonts LoadFonts(float scale) {
	ImGuiIO& io = ImGui::GetIO();
	Fonts fonts;
	for(const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf"}) {
		std::error_code ec;
		// The error_code overload does not throw, so an unreadable location counts as a missing
		// file.
		if(!std::filesystem::exists(path, ec))
			continue;
		// Latin and the common extended ranges: folder names are free text.
		static const ImWchar ranges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F, 0};
		fonts.text = io.Fonts->AddFontFromFileTTF(path, FONT_SIZE * scale, nullptr, ranges);
		fonts.heading = io.Fonts->AddFontFromFileTTF(path, HEADING_SIZE * scale, nullptr, ranges);
		if(fonts.text != nullptr && fonts.heading != nullptr)
			return fonts;
	}
	// Both pointers share the one default font, so the heading is drawn at text size.
	fonts.text = fonts.heading = io.Fonts->AddFontDefault();
	return fonts;
}

// The height this text takes when wrapped at the given width. It is used to size a bordered child
// box before its text is drawn into it.
float WrappedHeight(const char* text, float width) {
	return ImGui::CalcTextSize(text, nullptr, false, width).y;
}

// An invisible item of the given height, so the gap takes part in the layout like any other item.
void Spacing(float height) {
	ImGui::Dummy(ImVec2(0.0f, height));
}

void SeparatorWithSpacing(float scale) {
	Spacing(SEPARATOR_SPACING * scale);
	ImGui::Separator();
	Spacing(SEPARATOR_SPACING * scale);
}

// Draws the whole window from the wizard's state on each frame. It holds references to a wizard
// and a picker that RunWizardWindow owns and keeps alive longer than this object.
class WindowContents {
private:
	InstallerWizard& m_wizard;
	FolderPicker& m_picker;
	Fonts m_fonts;
	float m_scale;
	// The log's length when the scroll position was last judged. It is 0 until log text first
	// appears, so the first text always scrolls to its end.
	size_t m_log_size_shown = 0;
	// The error from the last attempt to open the folder chooser, shown under the path field. The
	// next successful open clears it.
	std::string m_picker_error;

public:
	WindowContents(InstallerWizard& wizard, FolderPicker& picker, Fonts fonts, float scale)
		: m_wizard(wizard), m_picker(picker), m_fonts(fonts), m_scale(scale) {}

	void Draw() {
		const ImGuiViewport* viewport = ImGui::GetMainViewport();
		ImGui::SetNextWindowPos(viewport->WorkPos);
		ImGui::SetNextWindowSize(viewport->WorkSize);
		ImGui::Begin("##installer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove
			| ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
		// While the folder chooser is open it has the user's attention.
		ImGui::BeginDisabled(m_picker.IsOpen());

		ImGui::PushFont(m_fonts.heading);
		ImGui::TextUnformatted(InstallerWizard::Title().c_str());
		ImGui::PopFont();
		SeparatorWithSpacing(m_scale);

		const ImGuiStyle& style = ImGui::GetStyle();
		// The room needed below the page: two separator gaps, one button height, three item
		// spacings and one pixel.
		float bottom = 2.0f * SEPARATOR_SPACING * m_scale + ImGui::GetFrameHeight() + 3.0f * style.ItemSpacing.y + 1.0f;
		// The page takes whatever height is left, but at least 1 pixel, so that a window too small
		// for the header and buttons still gives the child a positive height.
		ImGui::BeginChild("##page", ImVec2(0.0f, std::max(ImGui::GetContentRegionAvail().y - bottom, 1.0f)), false);
		DrawPage();
		ImGui::EndChild();

		SeparatorWithSpacing(m_scale);
		DrawButtons();

		ImGui::EndDisabled();
		ImGui::End();
	}

private:
	// Finished shows one wrapped sentence; Closing draws nothing.
	void DrawPage() {
		switch(m_wizard.CurrentPage()) {
			case InstallerWizard::Page::Folder: DrawFolderPage(); break;
			case InstallerWizard::Page::Progress: DrawProgressPage(); break;
			case InstallerWizard::Page::Error: DrawErrorPage(); break;
			case InstallerWizard::Page::Finished:
				ImGui::TextWrapped("%s", InstallerWizard::FinishedSentence().c_str());
				break;
			case InstallerWizard::Page::Closing: break;
		}
	}

	void DrawFolderPage() {
		const ImGuiStyle& style = ImGui::GetStyle();
		// The width available to text inside a bordered child: the region's width less the child's
		// padding on both sides.
		float inner = ImGui::GetContentRegionAvail().x - 2.0f * style.WindowPadding.x;
		// The box height is the padding above and below plus one spacing, with each line's wrapped
		// height added below. Two lines of 20 and 40 pixels, with padding 8 and spacing 4, give 16
		// + 4 + 60 = 80.
		float credits = 2.0f * style.WindowPadding.y + style.ItemSpacing.y;
		for(const char* line : CREDIT_LINES)
			credits += WrappedHeight(line, inner);
		ImGui::BeginChild("##credits", ImVec2(0.0f, credits), true);
		for(const char* line : CREDIT_LINES)
			ImGui::TextWrapped("%s", line);
		ImGui::EndChild();

		// A third of the remaining height goes above the folder box.
		Spacing(ImGui::GetContentRegionAvail().y / 3.0f);

		// The folder box holds padding, the label line, a spacing and the input row; an error adds
		// one more spacing and the height of its wrapped text.
		float block = 2.0f * style.WindowPadding.y + ImGui::GetTextLineHeight() + style.ItemSpacing.y + ImGui::GetFrameHeight();
		if(!m_picker_error.empty())
			block += style.ItemSpacing.y + WrappedHeight(m_picker_error.c_str(), inner);
		ImGui::BeginChild("##folder", ImVec2(0.0f, block), true);
		ImGui::TextUnformatted("Installation directory:");
		// The "..." button is as wide as its label plus frame padding, and the path field takes
		// the rest of the row.
		float button = ImGui::CalcTextSize("...").x + 2.0f * style.FramePadding.x;
		ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - button - style.ItemSpacing.x);
		// The std::string overload edits the wizard's folder in place.
		ImGui::InputText("##path", &m_wizard.Folder());
		ImGui::SameLine();
		if(ImGui::Button("...")) {
			// Open returns text only when the chooser could not be opened. The folder the user
			// picks arrives later, through picker.Poll in the main loop.
			std::optional<std::string> error = m_picker.Open(m_wizard.Folder());
			m_picker_error = error.value_or(std::string());
		}
		if(!m_picker_error.empty())
			ImGui::TextWrapped("%s", m_picker_error.c_str());
		ImGui::EndChild();
	}

	void DrawProgressPage() {
		const InstallProgress& progress = m_wizard.Progress();
		uint64_t done = progress.BytesDone(), total = progress.BytesTotal();
		// The bar is full once installation is done, whatever the byte counts say; a zero total
		// shows 0 and avoids dividing by zero. For example, 30 MB of 120 MB gives 0.25.
		float fraction = m_wizard.InstallationDone() ? 1.0f : (total == 0) ? 0.0f : float(double(done) / double(total));
		char overlay[64];
		// Decimal megabytes: 1500000 bytes reads as 1.5.
		std::snprintf(overlay, sizeof(overlay), "%.1f of %.1f MB", double(done) / 1e6, double(total) / 1e6);
		ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f), total == 0 ? "" : overlay);

		std::string log = progress.Log();
		// Tall enough for LOG_ROWS lines plus padding, but never taller than the space left.
		float rows = ImGui::GetTextLineHeight() * float(LOG_ROWS) + 2.0f * ImGui::GetStyle().WindowPadding.y;
		ImGui::BeginChild("##log", ImVec2(0.0f, std::min(rows, ImGui::GetContentRegionAvail().y)), true);
		// A wrap position of 0 wraps text at the child's right edge.
		ImGui::PushTextWrapPos(0.0f);
		ImGui::TextUnformatted(log.data(), log.data() + log.size());
		ImGui::PopTextWrapPos();
		// Follows the log as it grows, unless the user has scrolled up to read.
		if(log.size() != m_log_size_shown) {
			// Being within one line of the bottom counts as following. With a line height of 18
			// and a maximum scroll of 500, a scroll of 482 or more jumps to the new end, while 481
			// keeps the user's place.
			if(m_log_size_shown == 0 || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - ImGui::GetTextLineHeight())
				ImGui::SetScrollHereY(1.0f);
			// Recorded whether or not the view scrolled, so each growth of the log is judged only
			// once.
			m_log_size_shown = log.size();
		}
		ImGui::EndChild();
	}

	void DrawErrorPage() {
		// A size of zero fills the rest of the page.
		ImGui::BeginChild("##error", ImVec2(0.0f, 0.0f), true);
		ImGui::TextWrapped("%s", InstallerWizard::ErrorSentence().c_str());
		Spacing(ERROR_SPACING * m_scale);
		ImGui::TextWrapped("%s", m_wizard.ErrorText().c_str());
		ImGui::EndChild();
	}

	void DrawButtons() {
		ImGui::BeginDisabled(!m_wizard.CancelEnabled());
		if(ImGui::Button("Cancel"))
			m_wizard.PressCancel();
		ImGui::EndDisabled();

		const char* main = m_wizard.MainButtonText();
		// The main button is at least 80 logical pixels wide; a longer label makes it as wide as
		// the label plus its padding.
		float width = std::max(ImGui::CalcTextSize(main).x + 2.0f * ImGui::GetStyle().FramePadding.x, 80.0f * m_scale);
		// Placed so that its right edge meets the right edge of the content region.
		ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - width);
		ImGui::BeginDisabled(!m_wizard.MainButtonEnabled());
		if(ImGui::Button(main, ImVec2(width, 0.0f)))
			m_wizard.PressMain();
		ImGui::EndDisabled();
	}
};

}

// Setup runs in this order: GLFW, window, current context, ImGui and its back-ends, then the
// wizard. Teardown runs in reverse.
int RunWizardWindow(const std::string& folder, InstallerWizard::Installer installer) {
	glfwSetErrorCallback(OnGlfwError);
	if(!glfwInit()) {
		std::fprintf(stderr, "vistrel_installer: the installer window could not be opened: %s\n", g_glfw_error.c_str());
		return 1;
	}
	float scale = 1.0f;
	if(GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
		float x = 1.0f, y = 1.0f;
		glfwGetMonitorContentScale(monitor, &x, &y);
		// Takes the larger of the two axes and clamps it to 1 through 4: 1.25 stays 1.25, 0.8
		// becomes 1, and 5 becomes 4.
		scale = std::clamp(std::max(x, y), 1.0f, 4.0f);
	}
	// OpenGL 3.0 matches the GLSL "#version 130" given to the renderer back-end below.
	glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
	glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
	std::string title = InstallerWizard::Title();
	GLFWwindow* window = glfwCreateWindow(int(WINDOW_WIDTH * scale), int(WINDOW_HEIGHT * scale), title.c_str(), nullptr, nullptr);
	if(window == nullptr) {
		std::fprintf(stderr, "vistrel_installer: the installer window could not be opened: %s\n", g_glfw_error.c_str());
		glfwTerminate();
		return 1;
	}
	glfwMakeContextCurrent(window);
	// Each buffer swap waits for vertical sync.
	glfwSwapInterval(1);

	IMGUI_CHECKVERSION();
	ImGui::CreateContext();
	ImGuiIO& io = ImGui::GetIO();
	io.IniFilename = nullptr; // the installer leaves nothing behind
	io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
	ImGui::StyleColorsDark();
	// Padding and spacing grow by the same factor as the fonts.
	ImGui::GetStyle().ScaleAllSizes(scale);
	Fonts fonts = LoadFonts(scale);
	ImGui_ImplGlfw_InitForOpenGL(window, true);
	ImGui_ImplOpenGL3_Init("#version 130");

	int exit_code = 0;
	{
		// The wizard, picker and contents live in this block, so they are destroyed before the
		// ImGui context and the window.
		InstallerWizard wizard(folder, std::move(installer));
		FolderPicker picker;
		WindowContents contents(wizard, picker, fonts, scale);
		glfwSetWindowUserPointer(window, &wizard);
		glfwSetWindowCloseCallback(window, OnCloseBox);

		for(;;) {
			bool busy = wizard.Update();
			// Poll gives nothing until the chooser has a result; the inner value is passed on to
			// the wizard as it is.
			if(std::optional<std::optional<std::string>> picked = picker.Poll())
				wizard.FolderPicked(*picked);
			// Checked before drawing, so no frame is drawn once the wizard is closing.
			if(wizard.CurrentPage() == InstallerWizard::Page::Closing)
				break;

			ImGui_ImplOpenGL3_NewFrame();
			ImGui_ImplGlfw_NewFrame();
			ImGui::NewFrame();
			contents.Draw();
			ImGui::Render();
			int width, height;
			// Framebuffer pixels, which can differ from the window's size on scaled displays.
			glfwGetFramebufferSize(window, &width, &height);
			glViewport(0, 0, width, height);
			glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
			glClear(GL_COLOR_BUFFER_BIT);
			ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
			glfwSwapBuffers(window);

			// Drawing stays cheap when nothing happens; while installing or choosing a folder it goes on.
			glfwWaitEventsTimeout((busy || picker.IsOpen()) ? 1.0 / 30.0 : 0.25);
		}
		// Cleared before the wizard leaves scope, so a later close event cannot reach it.
		glfwSetWindowUserPointer(window, nullptr);
		// Exit code 1 when the installation failed, otherwise 0.
		exit_code = wizard.InstallationFailed() ? 1 : 0;
	}

	ImGui_ImplOpenGL3_Shutdown();
	ImGui_ImplGlfw_Shutdown();
	ImGui::DestroyContext();
	glfwDestroyWindow(window);
	glfwTerminate();
	return exit_code;
}

// Uses C linkage and default visibility, so a loader can find this function by its plain name. It
// passes a copy of the installer because RunWizardWindow takes its installer by value.
extern "C" __attribute__((visibility("default"))) int vistrel_installer_window(const std::string& folder,
	const InstallerWizard::Installer& installer) {
	return RunWizardWindow(folder, installer);
}
