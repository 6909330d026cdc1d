/*
 * Lists the named settings profiles of one kind and loads, overwrites, creates or deletes them
 * through the page's callbacks. LoadProfiles merges the stock and user folders into m_profiles,
 * sorted with duplicates collapsed, and rebuilds the combo box so that entry 0 is "(none)" and
 * entry i + 1 is m_profiles[i]. Each change on disk is followed by LoadProfiles and then
 * SetProfile or UpdateProfileFields, because the rebuild resets the selection to "(none)". Names
 * go to disk percent-encoded by EncodeName and are shown decoded by DecodeName.
 */
#include "gui/ProfileBox.h"

#include "gui/Dialogs.h"
#include "gui/MainWindow.h"
#include "gui/SettingsFile.h"
#include "main/CommandLineOptions.h"
#include "main/Logger.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>

#include <algorithm>

namespace {

// Keeps names in their own direction inside right-to-left translations.
const QChar LRM(0x200e);

}

ProfileBox::ProfileBox(const QString& title, QWidget* parent, const QString& type, LoadCallback load_callback, SaveCallback save_callback, void* user_data)
	: QGroupBox(title, parent) {

	m_type = type;
	m_load_callback = load_callback;
	m_save_callback = save_callback;
	m_user_data = user_data;

	m_combobox_profiles = new QComboBox(this);
	m_combobox_profiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
	m_pushbutton_save = new QPushButton(tr("Save"), this);
	m_pushbutton_save->setToolTip(tr("Save the current settings to this profile."));
	m_pushbutton_new = new QPushButton(tr("New"), this);
	m_pushbutton_new->setToolTip(tr("Create a new profile with the current settings."));
	m_pushbutton_delete = new QPushButton(tr("Delete"), this);
	m_pushbutton_delete->setToolTip(tr("Delete this profile."));

	connect(m_combobox_profiles, &QComboBox::activated, this, &ProfileBox::OnProfileChange);
	connect(m_pushbutton_save, &QPushButton::clicked, this, &ProfileBox::OnProfileSave);
	connect(m_pushbutton_new, &QPushButton::clicked, this, &ProfileBox::OnProfileNew);
	connect(m_pushbutton_delete, &QPushButton::clicked, this, &ProfileBox::OnProfileDelete);

	QHBoxLayout* layout = new QHBoxLayout(this);
	layout->addWidget(m_combobox_profiles);
	layout->addWidget(m_pushbutton_save);
	layout->addWidget(m_pushbutton_new);
	layout->addWidget(m_pushbutton_delete);

	// The list must exist before UpdateProfileFields reads the selection. After this the box shows
	// "(none)" with only New enabled.
	LoadProfiles();
	UpdateProfileFields();
}

QString ProfileBox::GetProfileName() {
	int index = m_combobox_profiles->currentIndex();
	if(index <= 0)
		return QString();
	// With an empty list the clamp gives 0, which is caught below, so i - 1 never underflows.
	unsigned i = std::min((unsigned) index, (unsigned) m_profiles.size());
	if(i == 0)
		return QString();
	return m_profiles[i - 1].name;
}

unsigned ProfileBox::FindProfile(const QString& name) {
	for(unsigned i = 0; i < m_profiles.size(); ++i) {
		if(m_profiles[i].name == name)
			return i + 1;
	}
	return 0;
}

void ProfileBox::SetProfile(unsigned index) {
	// An index past the end selects the last profile, and 0 selects "(none)".
	m_combobox_profiles->setCurrentIndex(std::min(index, (unsigned) m_profiles.size()));
	UpdateProfileFields();
}

void ProfileBox::UpdateProfileFields() {
	int index = m_combobox_profiles->currentIndex();
	// An empty combo box reports -1, and then only New is offered.
	if(index < 0) {
		m_pushbutton_save->setEnabled(false);
		m_pushbutton_new->setEnabled(true);
		m_pushbutton_delete->setEnabled(false);
		return;
	}
	unsigned i = std::min((unsigned) index, (unsigned) m_profiles.size());
	m_pushbutton_save->setEnabled(i != 0);
	m_pushbutton_new->setEnabled(true);
	// Delete needs a user file, because OnProfileDelete removes files only from the user folder.
	m_pushbutton_delete->setEnabled(i != 0 && m_profiles[i - 1].can_delete);
}

void ProfileBox::LoadProfiles() {

	std::vector<Profile> profiles;
	LoadProfilesFromDir(&profiles, GetApplicationSystemDir(m_type), false);
	LoadProfilesFromDir(&profiles, GetApplicationUserDir(m_type), true);
	// stable_sort keeps the load order among equal names. The merge below only needs equal names
	// to be adjacent.
	std::stable_sort(profiles.begin(), profiles.end(), [](const Profile& a, const Profile& b) {
		return a.name < b.name;
	});

	// A user file with the name of a program file gives one entry, which can be deleted.
	m_profiles.clear();
	for(const Profile& profile : profiles) {
		// Example: a stock "HQ" and a user "HQ" give one entry with can_delete true. A lone stock
		// "HQ" stays false, so Delete is disabled for it.
		if(!m_profiles.empty() && m_profiles.back().name == profile.name) {
			if(profile.can_delete)
				m_profiles.back().can_delete = true;
		} else {
			m_profiles.push_back(profile);
		}
	}

	m_combobox_profiles->clear();
	// Entry 0 is always "(none)", which is why combo indices are list indices plus one.
	m_combobox_profiles->addItem(LRM + tr("(none)") + LRM);
	for(const Profile& profile : m_profiles)
		m_combobox_profiles->addItem(LRM + DecodeName(profile.name) + LRM);
}

QString ProfileBox::EncodeName(const QString& name) {
	// toPercentEncoding leaves only letters, digits and "-._~" as they are. For example, "My
	// profile/1" becomes "My%20profile%2F1", so a "/" cannot form a sub-path.
	QString encoded = QString::fromUtf8(name.toUtf8().toPercentEncoding());
	// A file name that starts with "." is hidden.
	if(encoded.startsWith('.'))
		encoded.replace(0, 1, "%2E");
	return encoded;
}

QString ProfileBox::DecodeName(const QString& stored_name) {
	// This reverses EncodeName. A stored name with a literal leading "." has nothing there to
	// decode and comes back unchanged.
	return QString::fromUtf8(QByteArray::fromPercentEncoding(stored_name.toUtf8()));
}

void ProfileBox::LoadProfilesFromDir(std::vector<Profile>* profiles, const QString& path, bool can_delete) {
	QDir dir(path);
	// Hidden too: names that start with "." were once stored as they are.
	dir.setFilter(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
	dir.setNameFilters(QStringList("*.conf"));
	const QFileInfoList entries = dir.entryInfoList();
	for(const QFileInfo& entry : entries) {
		// A file named just ".conf" has an empty base name and is skipped. "a.b.conf" is listed as
		// "a.b", because completeBaseName drops only the last suffix.
		if(!entry.completeBaseName().isEmpty())
			profiles->push_back(Profile{entry.completeBaseName(), can_delete});
	}
}

void ProfileBox::OnProfileChange() {
	UpdateProfileFields();
	QString name = GetProfileName();
	if(name.isEmpty())
		return;
	QString user_file = GetApplicationUserDir(m_type) + "/" + name + ".conf";
	QString system_file = GetApplicationSystemDir(m_type) + "/" + name + ".conf";
	QString file;
	// The user file wins over a stock file of the same name, matching the single merged entry in
	// the list.
	if(QFileInfo::exists(user_file)) {
		file = user_file;
	} else if(QFileInfo::exists(system_file)) {
		file = system_file;
	} else {
		Logger::LogError("[ProfileBox::OnProfileChange] " + tr("Error: Can't load profile!"));
		return;
	}
	QSettings settings(file, QSettings::IniFormat);
	// The callback must read the settings now: this QSettings is destroyed when the method
	// returns.
	m_load_callback(&settings, m_user_data);
}

void ProfileBox::OnProfileSave() {
	QString name = GetProfileName();
	if(name.isEmpty())
		return;
	// Save writes only to the user folder, so overwriting a stock profile creates a user file that
	// shadows it.
	if(MessageBoxW(QMessageBox::Warning, this, MainWindow::WINDOW_CAPTION,
				   tr("Are you sure that you want to overwrite this profile?"),
				   BUTTON_YES | BUTTON_NO, BUTTON_YES) != BUTTON_YES)
		return;
	if(!WriteProfile(name, "[ProfileBox::OnProfileSave] "))
		return;
	// The rebuild resets the combo box to "(none)", so the saved profile is looked up and
	// reselected. Nothing is loaded, because the page already holds those settings.
	LoadProfiles();
	SetProfile(FindProfile(name));
}

void ProfileBox::OnProfileNew() {
	QString typed = InputBox(this, MainWindow::WINDOW_CAPTION, tr("Enter a name for the new profile:"), QString());
	// An empty result from the input box does nothing.
	if(typed.isEmpty())
		return;
	QString name = EncodeName(typed);
	// A profile stored under the name it had before "." was encoded keeps that file.
	QString old_name = QString::fromUtf8(typed.toUtf8().toPercentEncoding());
	// Example: typed ".x" encodes to "%2Ex" while old_name is ".x". If only ".x.conf" exists in
	// the user folder, that file is the one replaced, so no second ".x" entry appears.
	if(old_name != name && !QFileInfo::exists(GetApplicationUserDir(m_type) + "/" + name + ".conf") &&
			QFileInfo::exists(GetApplicationUserDir(m_type) + "/" + old_name + ".conf"))
		name = old_name;
	// Only the user folder is checked. A name that exists only as a stock profile is created
	// without asking and then shadows the stock one.
	QString file = GetApplicationUserDir(m_type) + "/" + name + ".conf";
	if(QFileInfo::exists(file)) {
		if(MessageBoxW(QMessageBox::Warning, this, MainWindow::WINDOW_CAPTION,
					   tr("A profile with the same name already exists. Are you sure that you want to replace it?"),
					   BUTTON_YES | BUTTON_NO, BUTTON_YES) != BUTTON_YES)
			return;
	}
	if(!WriteProfile(name, "[ProfileBox::OnProfileNew] "))
		return;
	LoadProfiles();
	SetProfile(FindProfile(name));
}

bool ProfileBox::WriteProfile(const QString& name, const QString& log_prefix) {
	QString file = GetApplicationUserDir(m_type) + "/" + name + ".conf";
	// This is checked before writing, so the message can say whether an older profile survived.
	bool existed = QFileInfo::exists(file);
	QString reason;
	// The file holds exactly the page's keys, also when it replaces an older one.
	if(SettingsFile::Write(file, [this](QSettings* settings) { m_save_callback(settings, m_user_data); }, &reason))
		return true;
	Logger::LogError(log_prefix + tr("Error: Can't save profile '%1' to file '%2': %3").arg(DecodeName(name), file, reason));
	QString kept = existed? tr("The profile that was stored under this name is unchanged.") : tr("No profile was created.");
	MessageBoxW(QMessageBox::Warning, this, MainWindow::WINDOW_CAPTION,
				tr("The profile \"%1\" could not be saved.").arg(DecodeName(name)) + "\n\n" + reason + "\n\n" + kept,
				BUTTON_OK, BUTTON_OK);
	return false;
}

void ProfileBox::OnProfileDelete() {
	QString name = GetProfileName();
	if(name.isEmpty())
		return;
	if(MessageBoxW(QMessageBox::Warning, this, MainWindow::WINDOW_CAPTION,
				   tr("Are you sure that you want to delete this profile?"),
				   BUTTON_YES | BUTTON_NO, BUTTON_YES) != BUTTON_YES)
		return;
	// Only the user file is removed. A stock profile of the same name, if any, is listed again
	// after the reload and can no longer be deleted.
	QFile::remove(GetApplicationUserDir(m_type) + "/" + name + ".conf");
	LoadProfiles();
	UpdateProfileFields();
}
