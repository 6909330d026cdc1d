// The folder chooser through GTK's native dialog, which uses the desktop portal where one runs
// (sandboxed or portal-configured desktops) and GTK's own chooser otherwise.
#include "FolderPicker.h"

#include <gtk/gtk.h>

#include <filesystem>

struct FolderPicker::Private {
	GtkFileChooserNative* dialog = nullptr;
	// Set by OnResponse on any response, so Poll knows the dialog has closed; answer stays empty
	// unless the user accepted.
	bool answered = false;
	std::optional<std::string> answer;
};

namespace {

void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
	auto* p = static_cast<FolderPicker::Private*>(data);
	if(response == GTK_RESPONSE_ACCEPT) {
		// A null filename leaves the answer empty, which Poll then reports like a cancel.
		if(gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
			p->answer = std::string(name);
			g_free(name);
		}
	}
	p->answered = true;
}

}

FolderPicker::FolderPicker() : m_private(new Private) {}

FolderPicker::~FolderPicker() {
	if(m_private->dialog != nullptr) {
		gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(m_private->dialog));
		g_object_unref(m_private->dialog);
		// Runs pending events so the destroy is carried out, since no GTK main loop runs here.
		while(gtk_events_pending())
			gtk_main_iteration_do(FALSE);
	}
	delete m_private;
}

std::optional<std::string> FolderPicker::Open(const std::string& start) {
	if(m_private->dialog != nullptr)
		return std::nullopt;
	// GTK is initialised once per process, on the first Open; a failed start is remembered, and
	// every later Open fails the same way.
	static bool initialised = gtk_init_check(nullptr, nullptr);
	if(!initialised)
		return std::string("The folder chooser could not be shown (GTK could not connect to the display).");
	m_private->answered = false;
	m_private->answer.reset();
	m_private->dialog = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
	std::error_code ec;
	// Walks upward from start, e.g. /a/b/missing then /a/b, and stops at the root, where
	// parent_path returns itself; if no folder is found or absolute fails, the chooser keeps its
	// own default.
	for(std::filesystem::path folder = std::filesystem::absolute(start, ec); !ec && !folder.empty(); folder = folder.parent_path()) {
		if(std::filesystem::is_directory(folder, ec)) {
			gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(m_private->dialog), folder.c_str());
			break;
		}
		if(folder == folder.parent_path())
			break;
	}
	g_signal_connect(m_private->dialog, "response", G_CALLBACK(OnResponse), m_private);
	gtk_native_dialog_show(GTK_NATIVE_DIALOG(m_private->dialog));
	return std::nullopt;
}

bool FolderPicker::IsOpen() const {
	return m_private->dialog != nullptr;
}

std::optional<std::optional<std::string>> FolderPicker::Poll() {
	if(m_private->dialog == nullptr)
		return std::nullopt;
	while(gtk_events_pending())
		gtk_main_iteration_do(FALSE);
	if(!m_private->answered)
		return std::nullopt;
	// The dialog is released only once its answer is in, so IsOpen stays true until Poll has
	// handed the answer out once.
	g_object_unref(m_private->dialog);
	m_private->dialog = nullptr;
	while(gtk_events_pending())
		gtk_main_iteration_do(FALSE);
	return std::make_optional(m_private->answer);
}
