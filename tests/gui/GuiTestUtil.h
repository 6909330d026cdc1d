#pragma once

// Helpers for widget tests: a private per-user folder, and answering modal dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <functional>
#include <ostream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace guitest {

// Points the per-user folders (data, and the settings file's and the logs' folders) into a fresh
// temporary folder for the lifetime of the object. The program's folder for its settings file is
// there already, as after a first start, so a test can write the file before the program runs.
class UserDir {
	QTemporaryDir m_dir;
	struct Saved { const char* name; QByteArray value; bool set; };
	std::vector<Saved> m_saved;
	void Redirect(const char* name, const QString& path) {
		m_saved.push_back(Saved{name, qgetenv(name), qEnvironmentVariableIsSet(name)});
		QDir().mkpath(path);
		qputenv(name, path.toLocal8Bit());
	}
public:
	UserDir() {
		Redirect("XDG_DATA_HOME", m_dir.path());
		Redirect("XDG_CONFIG_HOME", m_dir.path() + "/config");
		Redirect("XDG_STATE_HOME", m_dir.path() + "/state");
		QDir().mkpath(m_dir.path() + "/config/Vistrel");
	}
	~UserDir() {
		for(const Saved& saved : m_saved) {
			if(saved.set)
				qputenv(saved.name, saved.value);
			else
				qunsetenv(saved.name);
		}
	}
	// The data folder.
	QString Path() const { return m_dir.path(); }
};

// A full disk without root: while the object lives, this process can't write a regular file beyond
// `bytes` (the write fails with EFBIG instead of raising SIGXFSZ). Keep it to the one call under test.
class FileSizeLimit {
	struct rlimit m_old;
	void (*m_old_handler)(int);
public:
	explicit FileSizeLimit(rlim_t bytes) {
		getrlimit(RLIMIT_FSIZE, &m_old);
		m_old_handler = signal(SIGXFSZ, SIG_IGN);
		struct rlimit limit = m_old;
		limit.rlim_cur = bytes;
		setrlimit(RLIMIT_FSIZE, &limit);
	}
	~FileSizeLimit() {
		setrlimit(RLIMIT_FSIZE, &m_old);
		signal(SIGXFSZ, m_old_handler);
	}
};

// File permissions bind everybody but root.
inline bool PermissionsBind() {
	return geteuid() != 0;
}

// The visible message box that is not modal (one that does not wait for an answer), if any.
inline QMessageBox* FindModelessMessageBox() {
	for(QWidget* widget : QApplication::topLevelWidgets()) {
		QMessageBox* box = qobject_cast<QMessageBox*>(widget);
		if(box != nullptr && box->isVisible() && !box->isModal())
			return box;
	}
	return nullptr;
}

// Runs `action` once on the next visible modal dialog of type T (any QWidget for QWidget) as soon
// as it is open. Polls, so several answers can be queued for dialogs that open one after another.
template<typename T = QWidget>
void OnModal(std::function<void(T*)> action) {
	QTimer* timer = new QTimer(qApp);
	int* tries = new int(0);
	QObject::connect(timer, &QTimer::timeout, [timer, tries, action]() {
		T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
		if(modal == nullptr || !modal->isVisible()) {
			if(++*tries == 500) { // 5 seconds
				timer->stop();
				timer->deleteLater();
				delete tries;
				ADD_FAILURE() << "No modal dialog appeared.";
			}
			return;
		}
		timer->stop();
		timer->deleteLater();
		delete tries;
		action(modal);
	});
	timer->start(10);
}

inline void OnModal(std::function<void(QWidget*)> action) {
	OnModal<QWidget>(action);
}

inline QPushButton* FindButton(QWidget* dialog, const QString& text) {
	for(QPushButton* button : dialog->findChildren<QPushButton*>()) {
		if(button->text() == text)
			return button;
	}
	return nullptr;
}

// Answers the next message box with the button of the given text, remembering its text and title.
inline void AnswerMessageBox(const QString& button_text, QString* text = nullptr, QString* title = nullptr) {
	OnModal<QMessageBox>([=](QMessageBox* box) {
		if(text != nullptr)
			*text = box->text();
		if(title != nullptr)
			*title = box->windowTitle();
		QPushButton* button = FindButton(box, button_text);
		ASSERT_NE(button, nullptr) << button_text.toStdString();
		button->click();
	});
}

}

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
	*os << '"' << s.toStdString() << '"';
}
