#include "gui/PageRecord.h"

#include "gui/MainWindow.h"
#include "main/Icons.h"
#include "main/Logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

PageRecord::PageRecord(MainWindow* main_window)
	: QWidget(main_window) {

	m_main_window = main_window;

	QLabel* label = new QLabel(tr("Recording is not available in this build yet."), this);
	label->setWordWrap(true);
	label->setAlignment(Qt::AlignCenter);

	QPushButton* button_back = new QPushButton(g_icon_go_previous, tr("Back"), this);
	connect(button_back, &QPushButton::clicked, m_main_window, &MainWindow::GoPageOutput);

	QVBoxLayout* layout = new QVBoxLayout(this);
	layout->addStretch();
	layout->addWidget(label);
	layout->addStretch();
	layout->addWidget(button_back);
}

void PageRecord::LoadSettings(QSettings* settings) {
	m_record_settings.clear();
	settings->beginGroup("record");
	const QStringList keys = settings->childKeys();
	for(const QString& key : keys)
		m_record_settings.emplace_back(key, settings->value(key));
	settings->endGroup();
}

void PageRecord::SaveSettings(QSettings* settings) {
	settings->beginGroup("record");
	for(const auto& entry : m_record_settings)
		settings->setValue(entry.first, entry.second);
	settings->endGroup();
}

void PageRecord::StartPage() {
}

bool PageRecord::ShouldBlockClose() {
	return false;
}

void PageRecord::UpdateShowHide() {
}

void PageRecord::OnRecordStart() {
	Logger::LogWarning("[PageRecord::OnRecordStart] " + tr("Warning: Recording is not available in this build yet."));
}

void PageRecord::OnScheduleActivate() {
	Logger::LogWarning("[PageRecord::OnScheduleActivate] " + tr("Warning: Recording is not available in this build yet."));
}
