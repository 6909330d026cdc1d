// The installer window on Windows: a Win32 window with an OpenGL context (WGL), Dear ImGui's Win32 and
// OpenGL 3 back-ends, and the pages drawn from the wizard's state every frame (WizardPages).
#include "WizardWindow.h"

#include "Installation.h"
#include "InstallerPlatform.h"
#include "WindowsText.h"
#include "WizardPages.h"

#include <windows.h>
#include <GL/gl.h>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_win32.h>

#include <algorithm>
#include <cstdio>
#include <vector>

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace {

const wchar_t* const WINDOW_CLASS = L"VistrelInstallerWindow";

void Fail(const std::string& what) {
	installer_platform::ReportError(InstallerWizard::Title(), "The installer window could not be opened: " + what);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
	if(ImGui::GetCurrentContext() != nullptr && ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam))
		return TRUE;
	auto* wizard = reinterpret_cast<InstallerWizard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
	switch(message) {
		case WM_CLOSE:
			// The wizard decides: at once, or when a running installation has ended.
			if(wizard != nullptr)
				wizard->CloseRequested();
			return 0;
		case WM_DPICHANGED: {
			const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
			SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
				suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
			return 0;
		}
		case WM_SYSCOMMAND:
			if((wparam & 0xfff0) == SC_KEYMENU) // no menu: Alt alone must not freeze the drawing
				return 0;
			break;
		default:
			break;
	}
	return DefWindowProcW(window, message, wparam, lparam);
}

// The window with a pixel format for OpenGL and a context made current.
struct GlWindow {
	HWND window = nullptr;
	HDC dc = nullptr;
	HGLRC context = nullptr;

	~GlWindow() {
		if(context != nullptr) {
			wglMakeCurrent(nullptr, nullptr);
			wglDeleteContext(context);
		}
		if(dc != nullptr)
			ReleaseDC(window, dc);
		if(window != nullptr)
			DestroyWindow(window);
	}

	bool Create(const std::wstring& title) {
		HINSTANCE instance = GetModuleHandleW(nullptr);
		WNDCLASSEXW window_class = {};
		window_class.cbSize = sizeof(window_class);
		window_class.style = CS_OWNDC;
		window_class.lpfnWndProc = WindowProcedure;
		window_class.hInstance = instance;
		window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
		window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
		window_class.lpszClassName = WINDOW_CLASS;
		if(RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
			Fail(installer_platform::SystemText(GetLastError()));
			return false;
		}
		// The inner size in logical pixels, scaled for the monitor the window opens on.
		DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
		UINT dpi = GetDpiForSystem();
		RECT frame = {0, 0, MulDiv(WIZARD_WINDOW_WIDTH, int(dpi), 96), MulDiv(WIZARD_WINDOW_HEIGHT, int(dpi), 96)};
		AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
		window = CreateWindowExW(0, WINDOW_CLASS, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
			frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
		if(window == nullptr) {
			Fail(installer_platform::SystemText(GetLastError()));
			return false;
		}
		dc = GetDC(window);
		PIXELFORMATDESCRIPTOR format = {};
		format.nSize = sizeof(format);
		format.nVersion = 1;
		format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
		format.iPixelType = PFD_TYPE_RGBA;
		format.cColorBits = 32;
		format.iLayerType = PFD_MAIN_PLANE;
		int chosen = ChoosePixelFormat(dc, &format);
		if(chosen == 0 || !SetPixelFormat(dc, chosen, &format)) {
			Fail("no OpenGL pixel format: " + installer_platform::SystemText(GetLastError()));
			return false;
		}
		context = wglCreateContext(dc);
		if(context == nullptr || !wglMakeCurrent(dc, context)) {
			Fail("no OpenGL context: " + installer_platform::SystemText(GetLastError()));
			return false;
		}
		const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
		if(version == nullptr || std::atoi(version) < 3) {
			Fail(std::string("OpenGL 3 is needed, the system offers ") + (version != nullptr ? version : "none"));
			return false;
		}
		return true;
	}
};

// The bytes of the system's message font (Segoe UI on Windows 10 and 11), through GDI, which finds it
// wherever the system keeps its fonts (or what it stands in for it with).
std::vector<unsigned char> SystemFont() {
	std::vector<unsigned char> bytes;
	NONCLIENTMETRICSW metrics = {};
	metrics.cbSize = sizeof(metrics);
	if(!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
		return bytes;
	LOGFONTW description = metrics.lfMessageFont;
	description.lfHeight = -16;
	description.lfOutPrecision = OUT_TT_ONLY_PRECIS;
	HDC dc = CreateCompatibleDC(nullptr);
	HFONT font = CreateFontIndirectW(&description);
	HGDIOBJ old = SelectObject(dc, font);
	// GetFontData has the whole file of TrueType and OpenType fonts only.
	DWORD size = GetFontData(dc, 0, 0, nullptr, 0);
	if(size != GDI_ERROR && size > 0) {
		bytes.resize(size);
		if(GetFontData(dc, 0, 0, bytes.data(), size) != size)
			bytes.clear();
	}
	SelectObject(dc, old);
	DeleteObject(font);
	DeleteDC(dc);
	return bytes;
}

}

int RunWizardWindow(const std::string& folder, InstallerWizard::Installer installer) {
	GlWindow gl;
	if(!gl.Create(installer_platform::Wide(InstallerWizard::Title())))
		return 1;
	float scale = std::clamp(float(GetDpiForWindow(gl.window)) / 96.0f, 1.0f, 4.0f);

	WizardFonts fonts = CreateWizardContext(scale, SystemFont());
	ImGui_ImplWin32_Init(gl.window);
	ImGui_ImplOpenGL3_Init("#version 130");

	int exit_code = 0;
	{
		InstallerWizard wizard(folder, std::move(installer));
		FolderPicker picker;
		WizardPages pages(wizard, picker, fonts, scale);
		SetWindowLongPtrW(gl.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&wizard));
		ShowWindow(gl.window, SW_SHOWNORMAL);
		UpdateWindow(gl.window);

		bool window_gone = false;
		while(!window_gone) {
			MSG message;
			while(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
				if(message.message == WM_QUIT)
					window_gone = true;
				TranslateMessage(&message);
				DispatchMessageW(&message);
			}
			bool busy = wizard.Update();
			if(std::optional<std::optional<std::string>> picked = picker.Poll())
				wizard.FolderPicked(*picked);
			if(window_gone || wizard.CurrentPage() == InstallerWizard::Page::Closing)
				break;

			ImGui_ImplOpenGL3_NewFrame();
			ImGui_ImplWin32_NewFrame();
			ImGui::NewFrame();
			pages.Draw();
			ImGui::Render();
			RECT client;
			GetClientRect(gl.window, &client);
			glViewport(0, 0, client.right - client.left, client.bottom - client.top);
			glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
			glClear(GL_COLOR_BUFFER_BIT);
			ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
			SwapBuffers(gl.dc);

			// Drawing stays cheap when nothing happens; while installing or choosing a folder it goes on.
			MsgWaitForMultipleObjects(0, nullptr, FALSE, (busy || picker.IsOpen()) ? 33 : 250, QS_ALLINPUT);
		}
		SetWindowLongPtrW(gl.window, GWLP_USERDATA, 0);
		exit_code = wizard.InstallationFailed() ? 1 : 0;
	}

	ImGui_ImplOpenGL3_Shutdown();
	ImGui_ImplWin32_Shutdown();
	ImGui::DestroyContext();
	return exit_code;
}

int OpenInstallerWindow(const InstallerFile&, const std::string& folder) {
	return RunWizardWindow(folder, StartInstallation);
}
