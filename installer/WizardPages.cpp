// The installer window's contents: the heading, the page of the wizard's state and the buttons.
#include "WizardPages.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// FONT_SIZE and HEADING_SIZE are unscaled and are multiplied by the scale when the fonts are
// added.
constexpr float FONT_SIZE = 15.0f, HEADING_SIZE = 20.0f;
constexpr float SEPARATOR_SPACING = 6.0f, ERROR_SPACING = 8.0f;
constexpr int LOG_ROWS = 20;

const char* const CREDIT_LINES[] = {
	"Vistrel records your screen and the sound you hear or say, in sync, into a video file.",
	"Everything it needs is installed into one folder, with shortcuts on your desktop and in your menu of programs.",
};

// The height the text takes when wrapped at width, used to size children before their content is
// drawn.
float WrappedHeight(const char* text, float width) {
	return ImGui::CalcTextSize(text, nullptr, false, width).y;
}

void Spacing(float height) {
	ImGui::Dummy(ImVec2(0.0f, height));
}

void SeparatorWithSpacing(float scale) {
	Spacing(SEPARATOR_SPACING * scale);
	ImGui::Separator();
	Spacing(SEPARATOR_SPACING * scale);
}

}

// Returns the first candidate that opens and is not empty; a missing or unreadable file yields no
// bytes and is skipped, and an empty result means none worked.
std::vector<unsigned char> ReadFontFile(const std::vector<std::string>& candidates) {
	for(const std::string& path : candidates) {
		std::ifstream file(path, std::ios::binary);
		std::vector<unsigned char> font((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		if(!font.empty())
			return font;
	}
	return std::vector<unsigned char>();
}

// Creates the ImGui context with a scaled style, then adds the font at two sizes; if no font bytes
// were given or either size fails, both roles fall back to ImGui's built-in font.
WizardFonts CreateWizardContext(float scale, const std::vector<unsigned char>& font) {
	IMGUI_CHECKVERSION();
	ImGui::CreateContext();
	ImGuiIO& io = ImGui::GetIO();
	io.IniFilename = nullptr; // the installer leaves nothing behind
	io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
	ImGui::StyleColorsDark();
	ImGui::GetStyle().ScaleAllSizes(scale);
	WizardFonts fonts;
	if(!font.empty()) {
		// Latin and the common extended ranges: folder names are free text.
		static const ImWchar ranges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F, 0};
		// ImGui keeps (and frees) a copy per size.
		auto add = [&](float size) {
			void* copy = IM_ALLOC(font.size());
			std::memcpy(copy, font.data(), font.size());
			return io.Fonts->AddFontFromMemoryTTF(copy, int(font.size()), size * scale, nullptr, ranges);
		};
		fonts.text = add(FONT_SIZE);
		fonts.heading = add(HEADING_SIZE);
		if(fonts.text != nullptr && fonts.heading != nullptr)
			return fonts;
	}
	fonts.text = fonts.heading = io.Fonts->AddFontDefault();
	return fonts;
}

void WizardPages::Draw() {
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
	// Height reserved below the page: two separator gaps, the button row, three item spacings and
	// a pixel; at scale 1 with a 21-pixel frame and 4-pixel spacing that is 12 + 21 + 12 + 1 = 46.
	float bottom = 2.0f * SEPARATOR_SPACING * m_scale + ImGui::GetFrameHeight() + 3.0f * style.ItemSpacing.y + 1.0f;
	// The height is kept at least 1 because ImGui reads 0 or less as filling the remaining space.
	ImGui::BeginChild("##page", ImVec2(0.0f, std::max(ImGui::GetContentRegionAvail().y - bottom, 1.0f)), false);
	DrawPage();
	ImGui::EndChild();

	SeparatorWithSpacing(m_scale);
	DrawButtons();

	// Closes the disabled block opened before the heading, so the whole window, buttons included,
	// is greyed out while the picker is open.
	ImGui::EndDisabled();
	ImGui::End();
}

void WizardPages::DrawPage() {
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

void WizardPages::DrawFolderPage() {
	const ImGuiStyle& style = ImGui::GetStyle();
	float inner = ImGui::GetContentRegionAvail().x - 2.0f * style.WindowPadding.x;
	// Padding above and below plus one item gap between the two credit lines; the wrapped heights
	// of the lines are added next.
	float credits = 2.0f * style.WindowPadding.y + style.ItemSpacing.y;
	for(const char* line : CREDIT_LINES)
		credits += WrappedHeight(line, inner);
	ImGui::BeginChild("##credits", ImVec2(0.0f, credits), true);
	for(const char* line : CREDIT_LINES)
		ImGui::TextWrapped("%s", line);
	ImGui::EndChild();

	// Pushes the folder block a third of the way down the remaining space.
	Spacing(ImGui::GetContentRegionAvail().y / 3.0f);

	// Height of the bordered block: padding, the label line, one gap and the input's frame, plus a
	// gap and the wrapped error when the picker reported one.
	float block = 2.0f * style.WindowPadding.y + ImGui::GetTextLineHeight() + style.ItemSpacing.y + ImGui::GetFrameHeight();
	if(!m_picker_error.empty())
		block += style.ItemSpacing.y + WrappedHeight(m_picker_error.c_str(), inner);
	ImGui::BeginChild("##folder", ImVec2(0.0f, block), true);
	ImGui::TextUnformatted("Installation directory:");
	float button = ImGui::CalcTextSize("...").x + 2.0f * style.FramePadding.x;
	ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - button - style.ItemSpacing.x);
	ImGui::InputText("##path", &m_wizard.Folder());
	ImGui::SameLine();
	if(ImGui::Button("...")) {
		std::optional<std::string> error = m_picker.Open(m_wizard.Folder());
		// A successful Open clears an earlier error, since value_or gives an empty string.
		m_picker_error = error.value_or(std::string());
	}
	if(!m_picker_error.empty())
		ImGui::TextWrapped("%s", m_picker_error.c_str());
	ImGui::EndChild();
}

void WizardPages::DrawProgressPage() {
	const InstallProgress& progress = m_wizard.Progress();
	uint64_t done = progress.BytesDone(), total = progress.BytesTotal();
	// A finished installation always shows a full bar whatever the counts say, and a zero total
	// shows an empty bar without overlay; 52,400,000 of 104,800,000 bytes gives 0.5 and "52.4 of
	// 104.8 MB".
	float fraction = m_wizard.InstallationDone() ? 1.0f : (total == 0) ? 0.0f : float(double(done) / double(total));
	char overlay[64];
	std::snprintf(overlay, sizeof(overlay), "%.1f of %.1f MB", double(done) / 1e6, double(total) / 1e6);
	ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f), total == 0 ? "" : overlay);

	std::string log = progress.Log();
	float rows = ImGui::GetTextLineHeight() * float(LOG_ROWS) + 2.0f * ImGui::GetStyle().WindowPadding.y;
	// At most LOG_ROWS lines tall, shrunk to fit the space left.
	ImGui::BeginChild("##log", ImVec2(0.0f, std::min(rows, ImGui::GetContentRegionAvail().y)), true);
	ImGui::PushTextWrapPos(0.0f);
	ImGui::TextUnformatted(log.data(), log.data() + log.size());
	ImGui::PopTextWrapPos();
	// Follows the log as it grows, unless the user has scrolled up to read.
	if(log.size() != m_log_size_shown) {
		// Scrolls to the bottom on the first text and whenever the view is within one line of the
		// end; m_log_size_shown changes only when the log does, so a user who scrolled up is not
		// pulled back each frame.
		if(m_log_size_shown == 0 || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - ImGui::GetTextLineHeight())
			ImGui::SetScrollHereY(1.0f);
		m_log_size_shown = log.size();
	}
	ImGui::EndChild();
}

void WizardPages::DrawErrorPage() {
	ImGui::BeginChild("##error", ImVec2(0.0f, 0.0f), true);
	ImGui::TextWrapped("%s", InstallerWizard::ErrorSentence().c_str());
	Spacing(ERROR_SPACING * m_scale);
	ImGui::TextWrapped("%s", m_wizard.ErrorText().c_str());
	ImGui::EndChild();
}

void WizardPages::DrawButtons() {
	ImGui::BeginDisabled(!m_wizard.CancelEnabled());
	if(ImGui::Button("Cancel"))
		m_wizard.PressCancel();
	ImGui::EndDisabled();

	const char* main = m_wizard.MainButtonText();
	// At least 80 pixels at scale 1, wider when the label needs it; the SameLine offset then puts
	// the button's right edge on the content's right edge.
	float width = std::max(ImGui::CalcTextSize(main).x + 2.0f * ImGui::GetStyle().FramePadding.x, 80.0f * m_scale);
	ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - width);
	ImGui::BeginDisabled(!m_wizard.MainButtonEnabled());
	if(ImGui::Button(main, ImVec2(width, 0.0f)))
		m_wizard.PressMain();
	ImGui::EndDisabled();
}
