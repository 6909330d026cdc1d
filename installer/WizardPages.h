#pragma once

// What the installer window shows, drawn with Dear ImGui from the wizard's state every frame. The
// window around it (the system's window, its OpenGL context and event loop) is the platform's:
// WizardWindowGlfw.cpp on Linux, WizardWindowWin32.cpp on Windows.

#include "FolderPicker.h"
#include "Wizard.h"

#include <string>
#include <vector>

struct ImFont;

// The window's inner size in logical pixels.
constexpr int WIZARD_WINDOW_WIDTH = 480, WIZARD_WINDOW_HEIGHT = 440;

struct WizardFonts {
	ImFont* text = nullptr;
	ImFont* heading = nullptr;
};

// Creates ImGui's context as the window wants it (no settings file left behind, keyboard navigation,
// the dark style scaled) with the text and heading fonts made from a TrueType font's bytes (ImGui's
// built-in font when there are none).
WizardFonts CreateWizardContext(float scale, const std::vector<unsigned char>& font);

// The bytes of the first of these TrueType files that can be read; empty when none can.
std::vector<unsigned char> ReadFontFile(const std::vector<std::string>& candidates);

class WizardPages {
private:
	InstallerWizard& m_wizard;
	FolderPicker& m_picker;
	WizardFonts m_fonts;
	float m_scale;
	size_t m_log_size_shown = 0;
	std::string m_picker_error;

public:
	WizardPages(InstallerWizard& wizard, FolderPicker& picker, WizardFonts fonts, float scale)
		: m_wizard(wizard), m_picker(picker), m_fonts(fonts), m_scale(scale) {}

	// Draws the whole window between ImGui::NewFrame and ImGui::Render.
	void Draw();

private:
	void DrawPage();
	void DrawFolderPage();
	void DrawProgressPage();
	void DrawErrorPage();
	void DrawButtons();
};
