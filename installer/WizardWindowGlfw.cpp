// The installer window on Linux: GLFW gives the window and its OpenGL 3 context, Dear ImGui draws the
// whole window from the wizard's state every frame (WizardPages).
#include "WizardWindow.h"

#include "WizardPages.h"

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

namespace {

// OnGlfwError fills this, so that the failure messages below can give GLFW's reason.
std::string g_glfw_error;

void OnGlfwError(int, const char* description) {
	g_glfw_error = description;
}

// Keeps the window open on a close click; the loop ends only once the wizard reaches its Closing
// page.
void OnCloseBox(GLFWwindow* window) {
	// The wizard decides: at once, or when a running installation has ended.
	glfwSetWindowShouldClose(window, GLFW_FALSE);
	if(auto* wizard = static_cast<InstallerWizard*>(glfwGetWindowUserPointer(window)))
		wizard->CloseRequested();
}

}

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
		// For example, a content scale of 1.5 by 1.5 opens a 720 by 660 window.
		scale = std::clamp(std::max(x, y), 1.0f, 4.0f);
	}
	glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
	glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
	std::string title = InstallerWizard::Title();
	GLFWwindow* window = glfwCreateWindow(int(WIZARD_WINDOW_WIDTH * scale), int(WIZARD_WINDOW_HEIGHT * scale), title.c_str(), nullptr, nullptr);
	if(window == nullptr) {
		std::fprintf(stderr, "vistrel_installer: the installer window could not be opened: %s\n", g_glfw_error.c_str());
		glfwTerminate();
		return 1;
	}
	glfwMakeContextCurrent(window);
	glfwSwapInterval(1);

	// Reads the first DejaVu Sans file that can be read. Empty bytes make the context fall back to
	// ImGui's built-in font, and the context must exist before the two back-ends below are set up.
	WizardFonts fonts = CreateWizardContext(scale,
		ReadFontFile({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf"}));
	ImGui_ImplGlfw_InitForOpenGL(window, true);
	ImGui_ImplOpenGL3_Init("#version 130");

	int exit_code = 0;
	{
		InstallerWizard wizard(folder, std::move(installer));
		FolderPicker picker;
		WizardPages pages(wizard, picker, fonts, scale);
		// OnCloseBox finds the wizard through this pointer. It is cleared after the loop, before
		// the wizard goes out of scope.
		glfwSetWindowUserPointer(window, &wizard);
		glfwSetWindowCloseCallback(window, OnCloseBox);

		for(;;) {
			// The wizard and the chooser's result are brought up to date before the Closing check,
			// so the frame is drawn from the current state.
			bool busy = wizard.Update();
			if(std::optional<std::optional<std::string>> picked = picker.Poll())
				wizard.FolderPicked(*picked);
			if(wizard.CurrentPage() == InstallerWizard::Page::Closing)
				break;

			ImGui_ImplOpenGL3_NewFrame();
			ImGui_ImplGlfw_NewFrame();
			ImGui::NewFrame();
			pages.Draw();
			ImGui::Render();
			int width, height;
			glfwGetFramebufferSize(window, &width, &height);
			glViewport(0, 0, width, height);
			glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
			glClear(GL_COLOR_BUFFER_BIT);
			ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
			glfwSwapBuffers(window);

			// Drawing stays cheap when nothing happens; while installing or choosing a folder it goes on.
			glfwWaitEventsTimeout((busy || picker.IsOpen()) ? 1.0 / 30.0 : 0.25);
		}
		glfwSetWindowUserPointer(window, nullptr);
		exit_code = wizard.InstallationFailed() ? 1 : 0;
	}

	ImGui_ImplOpenGL3_Shutdown();
	ImGui_ImplGlfw_Shutdown();
	ImGui::DestroyContext();
	glfwDestroyWindow(window);
	glfwTerminate();
	return exit_code;
}

// The C-linkage, exported name under which the Linux loader looks this function up.
extern "C" __attribute__((visibility("default"))) int vistrel_installer_window(const std::string& folder,
	const InstallerWizard::Installer& installer) {
	return RunWizardWindow(folder, installer);
}
