#pragma once

#include <QGroupBox>
#include <QString>

#include <vector>

class QComboBox;
class QPushButton;
class QSettings;

// The "profile" group box at the top of the input and output pages: a combo box of the named
// profiles of one kind and the buttons Save, New and Delete. Profiles are INI files named
// <percent-encoded name>.conf, read from the program's own folder (read-only, stock profiles) and
// from the per-user folder; a user file shadows a program file of the same name. The box knows
// nothing of the settings: the page hands it a reader and a writer. GUI thread only.
class ProfileBox : public QGroupBox {
	Q_OBJECT

public:
	// Called with a profile file and the page's user data.
	typedef void (*LoadCallback)(QSettings* settings, void* user_data);
	typedef void (*SaveCallback)(QSettings* settings, void* user_data);

	struct Profile {
		// The file's complete base name, as stored on disk (percent-encoded).
		QString name;
		// A file of this name exists in the user folder.
		bool can_delete;
	};

private:
	QString m_type;
	LoadCallback m_load_callback;
	SaveCallback m_save_callback;
	void* m_user_data;

	// Sorted by name, no duplicate names.
	std::vector<Profile> m_profiles;

	QComboBox* m_combobox_profiles;
	QPushButton* m_pushbutton_save, *m_pushbutton_new, *m_pushbutton_delete;

public:
	// `type` is the sub-folder name: "input-profiles" or "output-profiles".
	ProfileBox(const QString& title, QWidget* parent, const QString& type, LoadCallback load_callback, SaveCallback save_callback, void* user_data);

	// The stored (encoded) name of the selected profile, empty for "(none)" or no selection.
	QString GetProfileName();
	// The combo index (list index + 1) of the profile stored as `name`, 0 when there is none.
	unsigned FindProfile(const QString& name);
	// Selects combo entry `index` (clamped to the number of profiles) and updates the buttons. For
	// pages that restore the selection from the settings file; loads nothing.
	void SetProfile(unsigned index);

	void UpdateProfileFields();
	// Rebuilds the list and the combo box from both folders; the combo box ends at "(none)".
	void LoadProfiles();

	const std::vector<Profile>& GetProfiles() const { return m_profiles; }
	QComboBox* GetComboBox() const { return m_combobox_profiles; }
	QPushButton* GetSaveButton() const { return m_pushbutton_save; }
	QPushButton* GetNewButton() const { return m_pushbutton_new; }
	QPushButton* GetDeleteButton() const { return m_pushbutton_delete; }

	// Percent-encoding of the name's UTF-8 bytes (every byte but letters, digits and "-._~"), and of
	// a leading "." so the file is not hidden. Files named before that are still listed and used.
	static QString EncodeName(const QString& name);
	static QString DecodeName(const QString& stored_name);

private:
	static void LoadProfilesFromDir(std::vector<Profile>* profiles, const QString& path, bool can_delete);
	// Replaces the user file of the stored name with the page's settings. On failure the old file is
	// kept, and the reason is logged and shown; returns false.
	bool WriteProfile(const QString& name, const QString& log_prefix);

public slots:
	void OnProfileChange();
	void OnProfileSave();
	void OnProfileNew();
	void OnProfileDelete();

};
